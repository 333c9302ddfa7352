#include "support/DesktopEntrySupport.h"

#include <cstdlib>

#include "engine/Autostart.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace platform_test {

int LaunchDesktopExec(std::string_view exec) {
    testing_support::ChildProcess child(DesktopExecArguments(exec));
    // A program that is not there ends as execvp's caller would end.
    return child.started() ? child.Finish().exitStatus : 127;
}

std::optional<std::string> DesktopFileValidateReport(const fs::path& file) {
    const char* path = std::getenv("PATH");
    if (testing_support::FindOnPath("desktop-file-validate", path ? path : "").empty())
        return std::nullopt;
    const testing_support::RunResult run = testing_support::RunProgram(
        "desktop-file-validate", {file.string()}, testing_support::OutputStreams::AllTogether);
    std::string output = run.output;
    if (run.exitStatus != 0)
        output += "exit status " + std::to_string(run.exitStatus);
    return output;
}

} // namespace platform_test
