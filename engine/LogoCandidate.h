#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The rule by which the silent run takes a file as a candidate picture: a name that a Windows
// directory can hold and that matches one mask of the mask list, and a size in the logo window
// [LogoMinSize, LogoMaxSize). The scan applies the name part through the directory search, one
// mask at a time, and the size part here; a check of single files applies both here. The rule
// never looks at a file's content: whether a candidate shows well is the logo format's business.
class LogoCandidateRule {
  public:
    // The rule for a mask list as the settings hold it ("*.bmp,*.sys").
    explicit LogoCandidateRule(std::string_view maskList);

    // The masks, in the order of the list, each searched once per directory by the scan.
    const std::vector<std::string>& Masks() const { return masks_; }
    // The name is a Windows name that one of the masks matches.
    bool NameMatches(std::string_view name) const;
    // The size lies in the logo window.
    static bool SizeFits(std::uint64_t size);
    // Both of the above: the scan would take a file of this name and size.
    bool Accepts(std::string_view name, std::uint64_t size) const {
        return NameMatches(name) && SizeFits(size);
    }

  private:
    std::vector<std::string> masks_;
};

// The mask list the silent run would use now: the saved one (from the machine's settings, else
// the current user's), cut to its first MaxMaskLength characters, else the default. Reads the
// registry without changing it.
std::string SavedLogoFileMask();

// A mask list cut to its first MaxMaskLength characters, as the settings keep it.
std::string_view WithinMaskLength(std::string_view maskList);
