#include <cstdio>
#include <exception>

#include "app/Application.h"
#include "app/Zorvelin_Shared.h"
#include "platform/Runtime.h"

// Exit status when a window would be needed: this build has the silent run only.
constexpr int NoWindowStatus = 2;

int main(int argc, char** argv) {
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
