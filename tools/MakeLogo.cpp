// make_logo: writes one sample logo bitmap for trying Zorvelin out.

#include "tools/LogoBitmap.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exit status tells a file that could not be written, 1, from a bad command line, 2.
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr const char* UsageLine =
    "usage: make_logo OUTPUT --label TEXT [--hue 0-11] [--important 0-256]\n";
constexpr const char* Description =
    "Writes a 320 x 400, 256-colour logo bitmap of 129078 bytes showing TEXT (capital letters,\n"
    "digits, spaces and '-', at most 16) on a gradient. The hue picks the colours; without it\n"
    "the label does. --important sets the bitmap's count of important colours (default 0).\n";

struct Options {
    std::string output;
    tools::LogoPicture picture;
};

struct UsageError {
    std::string message;
};

// A whole, non-negative decimal number that fits an int.
std::optional<int> ParseCount(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the comparison with the end
    // turns down "12x". Empty text and 99999999999 come back as errors, while -1 parses and fails
    // the last test.
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// The options, or what is wrong with them.
std::variant<Options, UsageError> ParseArguments(int argc, char** argv) {
    Options options;
    // Label and hue are optional here so that an option left out differs from one given as an
    // empty text or as 0.
    std::optional<std::string> label;
    std::optional<int> hue;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        const bool takesValue =
            argument == "--label" || argument == "--hue" || argument == "--important";
        // Checked before any branch below steps to the next argument, which would otherwise be the
        // null pointer that ends argv.
        if (takesValue && index + 1 == argc)
            return UsageError{std::string(argument) + " needs a value"};
        if (argument == "--label") {
            // The next argument is taken whatever it looks like, so a label may begin with '-'. A
            // repeated option replaces the earlier value.
            label = argv[++index];
        } else if (argument == "--hue" || argument == "--important") {
            // The index moves on here, so argv[index] in the message below is the value, while
            // argument still names the option.
            const std::optional<int> number = ParseCount(argv[++index]);
            if (!number)
                return UsageError{std::string(argument) + " needs a number, not '" + argv[index] +
                                  "'"};
            if (argument == "--hue")
                hue = number;
            else
                options.picture.importantColours = static_cast<std::uint32_t>(*number);
        } else if (argument.starts_with("-")) {
            // An output name that begins with '-' ends up here too; it can be given as ./-name
            // instead.
            return UsageError{"unknown option '" + std::string(argument) + "'"};
        } else if (!options.output.empty()) {
            return UsageError{"more than one output file given"};
        } else {
            options.output = argument;
        }
    }
    if (options.output.empty())
        return UsageError{"no output file given"};
    if (!label)
        return UsageError{"no --label given"};
    options.picture.label = *label;
    // Worked out after the loop, because --label may follow the other options.
    options.picture.hue = hue ? *hue : tools::DefaultHue(*label);
    // Label characters and length, hue range and important colours are all checked here, so the
    // loop need only make sure that numbers are numbers.
    if (const auto error = tools::PictureError(options.picture))
        return UsageError{*error};
    return options;
}

// write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
bool WriteAll(int descriptor, const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
        // A signal that interrupts the call before any byte is written is no failure; the same
        // bytes are tried again.
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 also ends the loop, which would otherwise repeat without progress.
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Writes into a temporary file beside the output and renames it into place, so that a reader
// never sees a partial bitmap. Returns the error text, or nothing on success.
std::optional<std::string> WriteFileAtomically(const std::string& output,
                                               const std::vector<std::uint8_t>& bytes) {
    // mkstemp replaces the six X characters in this string, so afterwards it holds the real name
    // for rename and unlink. Being in the output's directory keeps both names on one file system,
    // which rename needs.
    std::string temporary = output + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return "cannot create a file beside " + output + ": " + std::strerror(errno);
    // mkstemp creates the file readable by its owner only, hence the mode change. fsync comes
    // before the rename, so that the output name is not given to data that has yet to reach the
    // disk. The chain stops at the first failure, leaving its errno.
    const bool written =
        fchmod(descriptor, 0644) == 0 && WriteAll(descriptor, bytes) && fsync(descriptor) == 0;
    // Kept now, because close may change errno.
    const int writeError = errno;
    // close stands first in the condition, so the descriptor is released whether or not the
    // writing worked. A failing close counts as a failed write.
    if (close(descriptor) != 0 || !written) {
        unlink(temporary.c_str());
        return "cannot write " + output + ": " + std::strerror(written ? errno : writeError);
    }
    if (rename(temporary.c_str(), output.c_str()) != 0) {
        // Kept before unlink, which may set errno itself.
        const int renameError = errno;
        unlink(temporary.c_str());
        return "cannot write " + output + ": " + std::strerror(renameError);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Help is given only when it is the sole argument; beside others, --help is an unknown option.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(UsageLine, stdout);
        std::fputs(Description, stdout);
        return 0;
    }
    const auto parsed = ParseArguments(argc, argv);
    if (const auto* usageError = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "make_logo: %s\n%s", usageError->message.c_str(), UsageLine);
        return ExitUsage;
    }
    const Options& options = std::get<Options>(parsed);
    // ParseArguments has already passed the picture through PictureError, so BuildLogoBitmap does
    // not throw for it here.
    if (const auto error = WriteFileAtomically(options.output, BuildLogoBitmap(options.picture))) {
        std::fprintf(stderr, "make_logo: %s\n", error->c_str());
        return ExitFailure;
    }
    return 0;
}
