#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Originals.h"
#include "engine/Zorvelin_Main.h"
#include "formats/LogoFile.h"
#include "platform/machine/Paths.h"
#include "platform/volume/DriveVolumes.h"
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

// A file's drive letter and its path from the drive's root as the volume stores it
// ("C:WINDOWS\Logow.sys"), which is the same however the path was written; nothing when the path
// names no existing file. A host path is taken as the drive path it lies under, links followed.
std::optional<std::string> StoredForm(const std::string& path) {
    const std::optional<platform::VolumePath> file =
        platform::OnItsVolume(IsWindowsPath(path) ? path : platform::WindowsPath(path));
    const std::optional<std::string> stored =
        file ? file->volume.StoredPath(file->path) : std::nullopt;
    if (!stored)
        return std::nullopt;
    return std::string{file->path.location.drive, ':'} + *stored;
}

// Whether a path lies on the drive of a stored form. Only a logo file on OUT's drive can be OUT,
// and the others' drives are not opened: one may lead to an image that is refused.
bool OnDriveOf(const std::string& path, const std::string& storedForm) {
    const std::optional<std::string> full = platform::FullWindowsPath(path);
    return full && (*full)[0] == storedForm[0];
}

// The slot's logo file that OUT is, by the settings as they stand, if it is one.
std::optional<std::string> SlotLogoFileAt(const std::string& out) {
    if (IsWindowsPath(out))
        CheckWindowsPath(out);
    const std::optional<std::string> target = StoredForm(out);
    if (!target)
        return std::nullopt;
    TZorvelin logoSet;
    logoSet.Init(SettingsLoad::ReadOnly);
    for (const Logo_sys* slot : logoSet.LogoRefs) {
        const std::string logoFile = logoSet.TargetPath(*slot);
        if (OnDriveOf(logoFile, *target) && StoredForm(logoFile) == target)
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
        ReplaceLogoFile(*logoFile, logo);
    else
        WriteArgumentFile(options.out, logo);
    return 0;
}

} // namespace workshop
