// zorvelin: the program that users and the startup entry run. A silent run happens here, without
// the window toolkit; any other run goes on in the window program, which this process becomes.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/MainRoutine.h"
#include "engine/WindowProgram.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/Runtime.h"

namespace fs = std::filesystem;

namespace {

// Replaces this process with the window program, which gets the same arguments and learns this
// program's file from its argument 0; returns only when that fails.
int StartWindowProgram(int argc, char** argv) {
    const fs::path ownFile = platform::ProgramFile();
    if (ownFile.empty()) {
        std::fprintf(stderr, "zorvelin: this program's own file cannot be read from "
                             "/proc/self/exe, so its window program cannot be found; run with -n "
                             "for the silent run\n");
        return 1;
    }
    const fs::path windowProgram = FindWindowProgram(ownFile);
    if (windowProgram.empty()) {
        std::fprintf(stderr,
                     "zorvelin: the window program is missing (looked for %s and %s beside "
                     "%s); run with -n for the silent run\n",
                     WindowProgramPlaces[0], WindowProgramPlaces[1], ownFile.c_str());
        return 1;
    }
    std::string programFile = ownFile.string();
    std::vector<char*> arguments{programFile.data()};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execv(windowProgram.c_str(), arguments.data());
    std::perror(("zorvelin: " + windowProgram.string()).c_str());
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
