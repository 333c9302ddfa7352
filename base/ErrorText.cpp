/*
 * Words an errno value through the standard generic category, optionally lowering its first letter
 * for use mid-sentence.
 */
#include "base/ErrorText.h"

#include <system_error>

#include "base/AsciiFold.h"

namespace base {

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

std::string ErrorReason(int error) {
    std::string text = ErrorText(error);
    if (!text.empty())
        text[0] = AsciiLower(text[0]);
    return text;
}

} // namespace base
