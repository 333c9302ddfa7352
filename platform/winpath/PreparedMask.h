#pragma once

#include <string>
#include <string_view>

namespace platform {

// Windows wildcard match without regard to ASCII case: `*` any run, `?` one character (a whole
// UTF-8 sequence), and a final `.*` also where the name ends, so that `*.*` matches every name.
// Trailing dots and spaces of the mask are removed as from any name; when that removes a dot
// after a stem without one (`*.`, `README.`), only names without an extension match. A mask that
// is empty then matches nothing. Time grows with name length times mask length at most.
bool MatchesMask(std::string_view name, std::string_view mask);

// A mask taken apart once, for matching the names of a whole directory as MatchesMask does.
class PreparedMask {
  public:
    explicit PreparedMask(std::string_view mask);
    bool Matches(std::string_view name) const;

  private:
    enum class Kind { Nothing, WithoutExtension, Ending, Wildcards, WildcardsOrBareStem };
    std::string stem_;
    Kind kind_ = Kind::Nothing;
};

} // namespace platform
