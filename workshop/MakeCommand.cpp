/*
 * Makes a logo file from a picture: the arguments are parsed, the picture is read, fitted into the
 * frame and quantized, and the bytes are written to OUT. The bytes are complete before OUT is
 * looked at, so an exception on the way there leaves it untouched. How they are written depends on
 * whether OUT is a slot's logo file, which is decided by comparing the files on the host, not the
 * path texts.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LogoFile.h"
#include "engine/Zorvelin_Main.h"
#include "platform/Originals.h"
#include "platform/Paths.h"
#include "workshop/Commands.h"
#include "workshop/HostFile.h"
#include "workshop/LogoQuantizer.h"
#include "workshop/PictureFit.h"
#include "workshop/PictureReader.h"
#include "workshop/UserPath.h"

namespace workshop {
namespace {

// Without options the whole picture is letterboxed and no palette entries are kept for a bar.
struct MakeOptions {
    std::string picture;
    std::string out;
    FitMode fit = FitMode::Fit;
    BarMode bar = BarMode::None;
};

struct NamedFit {
    std::string_view name;
    FitMode mode;
};

constexpr NamedFit FitOptions[] = {
    {"--fit", FitMode::Fit}, {"--fill", FitMode::Fill}, {"--stretch", FitMode::Stretch}};

// Matches the whole argument, case included; nullopt lets the parser go on to its other cases.
std::optional<FitMode> FitOption(std::string_view argument) {
    for (const NamedFit& option : FitOptions) {
        if (option.name == argument)
            return option.mode;
    }
    return std::nullopt;
}

MakeOptions ParseMakeArguments(Arguments arguments) {
    MakeOptions options;
    // The fit option as it was typed, so that only a different one is refused: "--fit --fit"
    // passes, "--fit --fill" throws.
    std::optional<std::string_view> fitGiven;
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (const std::optional<FitMode> fit = FitOption(argument)) {
            if (fitGiven && *fitGiven != argument)
                throw UsageError("make: " + std::string(*fitGiven) + " and " + argument +
                                 " exclude each other");
            fitGiven = argument;
            options.fit = *fit;
        } else if (argument == "--bar") {
            options.bar = BarMode::Moving;
        } else if (argument.starts_with("--")) {
            // Tested after the known options. A file whose name starts with two dashes has to be
            // given as "./--name"; a single dash is taken as a file name.
            throw UsageError("make: unknown option '" + argument + "'");
        } else if (files.size() == 2) {
            throw UsageError("make: one argument too many: '" + argument + "'");
        } else {
            files.push_back(argument);
        }
    }
    if (files.empty())
        throw UsageError("make: PICTURE and OUT are missing");
    if (files.size() == 1)
        throw UsageError("make: OUT is missing");
    // Order alone tells the two files apart, and options may stand between them: "a.png --fill
    // b.bmp" reads a.png and writes b.bmp.
    options.picture = files[0];
    options.out = files[1];
    return options;
}

// The host file that OUT names: where a link at OUT points, since the link itself is the user's.
std::filesystem::path TargetOf(const std::string& out) {
    std::error_code error;
    const std::filesystem::path host = HostFileOf(out);
    // The weak form also resolves a path whose last parts do not exist yet, as when OUT is a new
    // file.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(host, error);
    return error ? host : resolved;
}

// The slot's logo file that OUT is, by the settings as they stand, if it is one.
std::optional<std::string> SlotLogoFileAt(const std::string& out) {
    const std::filesystem::path target = TargetOf(out);
    TZorvelin logoSet;
    logoSet.Init(SettingsLoad::ReadOnly);
    for (const Logo_sys* slot : logoSet.LogoRefs) {
        const std::string logoFile = logoSet.TargetPath(*slot);
        const std::optional<std::filesystem::path> host = platform::HostPath(logoFile);
        std::error_code error;
        // With the error code, a missing file counts as no match instead of throwing.
        if (host && std::filesystem::equivalent(*host, target, error))
            return logoFile;
    }
    return std::nullopt;
}

} // namespace

int Make(Arguments arguments) {
    const MakeOptions options = ParseMakeArguments(arguments);
    const FittedPicture fitted = FitPicture(ReadPicture(options.picture), options.fit);
    const std::vector<std::uint8_t> logo = logo::WriteLogo(QuantizeLogo(fitted, options.bar));
    // A slot's logo file is replaced as the silent run replaces it: its original is kept first,
    // what is installed is recorded, and it keeps its attributes.
    if (const std::optional<std::string> logoFile = SlotLogoFileAt(options.out))
        platform::ReplaceLogoFile(*logoFile, logo);
    else
        WriteArgumentFile(options.out, logo);
    return 0;
}

} // namespace workshop
