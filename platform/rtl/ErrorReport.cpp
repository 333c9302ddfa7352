#include "platform/rtl/ErrorReport.h"

#include <cstdio>
#include <string>

#include "platform/error/PrintableText.h"

namespace platform {

void ReportError(std::string_view program, std::string_view text) {
    std::string line(program);
    line += ": ";
    line += PrintableText(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace platform
