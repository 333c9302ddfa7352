#include "ui/toolkit/WineFonts.h"

#include <filesystem>
#include <string>
#include <vector>

#include <QFontDatabase>
#include <QString>
#include <fontconfig/fontconfig.h>

namespace {

constexpr const char* WineFontsDirectory = "/usr/share/wine/fonts/";
constexpr const char* WineFonts[] = {"ms_sans_serif.ttf", "tahoma.ttf"};

std::vector<std::string> InstalledWineFonts() {
    std::vector<std::string> files;
    for (const char* file : WineFonts) {
        const std::string path = std::string(WineFontsDirectory) + file;
        if (std::filesystem::exists(path))
            files.push_back(path);
    }
    return files;
}

void AddToFontconfig(const std::string& file) {
    FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetApplication);
    if (!fonts) {
        // fontconfig makes the set when it is first asked to add a file to it.
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(":/non-existent"));
        fonts = FcConfigGetFonts(nullptr, FcSetApplication);
    }
    const auto* name = reinterpret_cast<const FcChar8*>(file.c_str());
    int faces = 1;
    for (int face = 0; fonts && face < faces; ++face) {
        FcPattern* pattern = FcFreeTypeQuery(name, static_cast<unsigned>(face), nullptr, &faces);
        if (!pattern)
            return;
        if (!FcFontSetAdd(fonts, pattern))
            FcPatternDestroy(pattern);
    }
}

} // namespace

void AddWineFontsToFontconfig() {
    for (const std::string& file : InstalledWineFonts())
        AddToFontconfig(file);
}

void AddWineFontsToQt() {
    for (const std::string& file : InstalledWineFonts())
        QFontDatabase::addApplicationFont(QString::fromStdString(file));
}
