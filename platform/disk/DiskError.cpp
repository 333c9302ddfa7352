#include "platform/disk/DiskError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "base/ErrorText.h"
#include "platform/error/PlatformError.h"

namespace platform::disk {

void Fail(std::string_view medium, std::string_view what) {
    throw PlatformError(std::string(medium) + ": " + std::string(what));
}

void FailNotSound(std::string_view medium, std::string_view reason) {
    Fail(medium, std::string(reason) +
                     "; the file system is not sound: check the disk (ScanDisk in "
                     "the machine, or fsck.fat)");
}

void FailWithErrno(std::string_view medium, std::string_view what) {
    const int error = errno;
    Fail(medium, std::string(what) + ": " + base::ErrorText(error));
}

namespace {

std::string ShellWord(const std::string& word) {
    const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._-+~").find(c) != std::string_view::npos;
    });
    if (plain && !word.empty())
        return word;
    // Inside single quotes the shell takes a quote as the end, so a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::string RawCopyAdvice(const std::string& image) {
    return "make a raw copy with: qemu-img convert -O raw " + ShellWord(image) + " " +
           ShellWord(image + ".img");
}

} // namespace platform::disk
