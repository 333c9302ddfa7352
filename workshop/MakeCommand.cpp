#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LogoFile.h"
#include "workshop/Commands.h"
#include "workshop/HostFile.h"
#include "workshop/LogoQuantizer.h"
#include "workshop/PictureFit.h"
#include "workshop/PictureReader.h"

namespace workshop {
namespace {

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

std::optional<FitMode> FitOption(std::string_view argument) {
    for (const NamedFit& option : FitOptions) {
        if (option.name == argument)
            return option.mode;
    }
    return std::nullopt;
}

MakeOptions ParseMakeArguments(Arguments arguments) {
    MakeOptions options;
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
    options.picture = files[0];
    options.out = files[1];
    return options;
}

} // namespace

int Make(Arguments arguments) {
    const MakeOptions options = ParseMakeArguments(arguments);
    const FittedPicture fitted = FitPicture(ReadPicture(options.picture), options.fit);
    WriteArgumentFile(options.out, logo::WriteLogo(QuantizeLogo(fitted, options.bar)));
    return 0;
}

} // namespace workshop
