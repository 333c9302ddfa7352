#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LogoCandidate.h"
#include "formats/LogoFile.h"

namespace workshop {

class ArgumentFiles;

// What the check finds of one file: whether the silent run would choose it, by the engine's
// candidate rule with the machine's saved mask list, and for a file it would choose whether the
// machine shows it well. It never changes a file.
struct FileVerdict {
    // The file as the user named it, or the directory as named with the file's name after it.
    std::string path;
    // Why the file could not be looked at; the rest is then empty.
    std::optional<std::string> error;
    std::uint64_t size = 0;
    bool chosen = false;
    // Why the silent run passes the file over, with what the file is when a mask takes it; empty
    // when it would choose it.
    std::string passedOverBecause;
    // The reading of a file that a mask takes; the problem is None for a file never read.
    logo::LogoReading reading;
    // Whether the file counts for the exit status: every file named on its own does, and of a
    // directory's files those that a mask takes, since the user meant them for logos; a
    // readme.txt beside them does not.
    bool counts = true;
    // A mask takes the file's name.
    bool maskTakes = false;

    bool good() const { return !error && chosen && reading.problem == logo::LogoProblem::None; }
};

// Takes each verdict as soon as it is made; the verdict, with the picture read for it, is gone
// when the call returns, so that a check keeps one file's worth of memory whatever it looks at.
using VerdictReport = std::function<void(const FileVerdict&)>;

// What keeps a file from showing well at boot, in the words of the user who made it, with what
// to do about it ("a 24-bit bitmap: make a logo from it with `zorvelin-logo make`"); empty for a
// good logo of the right size.
std::string ProblemInUserWords(const logo::LogoReading& reading, std::uint64_t size);

class LogoCheck {
  public:
    explicit LogoCheck(std::string maskList);

    const std::string& maskList() const { return maskList_; }

    // Reports the verdicts on what an argument names: one for a file; one for each file of a
    // directory (not its subdirectories), in the order of their names; one with an error when it
    // names nothing that can be read.
    void CheckArgument(std::string_view argument, const VerdictReport& report) const;

  private:
    void CheckNamed(const std::string& argument, const ArgumentFiles& files,
                    const VerdictReport& report) const;
    void CheckDirectory(const std::string& argument, const ArgumentFiles& files,
                        const VerdictReport& report) const;
    // The verdict on a file found under the name the disk holds it by.
    FileVerdict CheckFile(std::string path, const std::string& name,
                          const ArgumentFiles& files) const;
    std::string PassedOverBecause(const FileVerdict& verdict, std::string_view name) const;

    std::string maskList_;
    LogoCandidateRule rule_;
};

} // namespace workshop
