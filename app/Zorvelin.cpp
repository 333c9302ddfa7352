#include <cerrno>
#include <cstdio>
#include <exception>

#include <fcntl.h>

#include "app/Application.h"
#include "app/Zorvelin_Shared.h"
#include "platform/Runtime.h"

// Exit status when a window would be needed: this build has the silent run only.
constexpr int NoWindowStatus = 2;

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

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    try {
        platform::SetCommandLine(argc, argv);
        Application.Title = "Zorvelin v0.2";
        Application.HelpFile = "Zorvelin.hlp";
        if (StartUp()) {
            SharedLogoSet.reset();
            std::fputs("zorvelin: this build has no main window yet; run it with -n for the "
                       "silent run\n",
                       stderr);
            return NoWindowStatus;
        }
        return 0;
    } catch (const std::exception& error) {
        Application.ShowException(error);
        return 1;
    }
}
