#include "engine/MainRoutine.h"

#include <cerrno>

#include <fcntl.h>

#include "engine/Originals.h"
#include "engine/Zorvelin_Main.h"
#include "platform/rtl/Runtime.h"

namespace {

// A descriptor 0, 1 or 2 that the caller left closed would be taken by the next file the program
// opens, and an error message meant for standard error would be written into that file. Opening
// /dev/null takes the lowest free descriptor, which is the closed one.
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }
}

} // namespace

int RunMainRoutine(TApplication& application, int argc, char** argv,
                   const std::function<void()>& run) {
    OpenStandardDescriptors();
    try {
        platform::SetCommandLine(argc, argv);
        // A restore that a killed process left half done is finished before any logo is touched.
        CompletePendingRestore();
        application.Initialize();
        application.Title = "Zorvelin v0.2";
        application.HelpFile = "Zorvelin.hlp";
        run();
        return 0;
    } catch (const std::exception& error) {
        application.ShowException(error);
        return 1;
    }
}

bool IsSilentRun() {
    for (int i = 1; i <= platform::ParamCount(); ++i) {
        if (IsSilentSwitch(platform::ParamStr(i)))
            return true;
    }
    return false;
}
