// zorvelin: the program that users and the startup entry run. A silent run happens here, without
// the window toolkit; any other run goes on in the window program, which this process becomes.

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ErrorText.h"
#include "engine/MainRoutine.h"
#include "engine/WindowProgram.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/rtl/ErrorReport.h"
#include "platform/rtl/Runtime.h"

namespace fs = std::filesystem;

namespace {

// Replaces this process with the window program, which gets the same arguments and learns this
// program's file from its argument 0; returns only when that fails.
int StartWindowProgram(int argc, char** argv) {
    const fs::path ownFile = platform::ProgramFile();
    if (ownFile.empty()) {
        platform::ReportError("zorvelin", "this program's own file cannot be read from "
                                          "/proc/self/exe, so its window program cannot be found; "
                                          "run with -n for the silent run");
        return 1;
    }
    const fs::path windowProgram = FindWindowProgram(ownFile);
    if (windowProgram.empty()) {
        platform::ReportError(
            "zorvelin", std::string("the window program is missing (looked for ") +
                            WindowProgramPlaces[0] + " and " + WindowProgramPlaces[1] + " beside " +
                            ownFile.native() + "); run with -n for the silent run");
        return 1;
    }
    std::string programFile = ownFile.string();
    std::vector<char*> arguments{programFile.data()};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execv(windowProgram.c_str(), arguments.data());
    platform::ReportError("zorvelin", windowProgram.native() + ": " + base::ErrorText(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    platform::SetCommandLine(argc, argv);
    if (!IsSilentRun())
        return StartWindowProgram(argc, argv);
    TApplication application;
    // The silent switch is on the command line, so StartUp completes the whole run.
    return RunMainRoutine(application, argc, argv, [] { StartUp(); });
}
