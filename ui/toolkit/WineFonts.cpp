/*
 * Filters a fixed list of font files down to those on disk, then registers each with fontconfig or
 * with Qt, whichever the caller asks for.
 */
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
        // With neither file present the list stays empty and both callers add nothing.
        if (std::filesystem::exists(path))
            files.push_back(path);
    }
    return files;
}

void AddToFontconfig(const std::string& file) {
    // Null selects fontconfig's current configuration.
    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str()));
}

} // namespace

void AddWineFontsToFontconfig() {
    for (const std::string& file : InstalledWineFonts())
        AddToFontconfig(file);
}

void AddWineFontsToQt() {
    // The returned id is dropped, as nothing here removes the font again.
    for (const std::string& file : InstalledWineFonts())
        QFontDatabase::addApplicationFont(QString::fromStdString(file));
}
