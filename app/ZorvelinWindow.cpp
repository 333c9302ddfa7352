// zorvelin-window: the windowed run. The zorvelin program becomes this one (by exec) when its
// command line asks for no silent run; started with -n it completes the silent run without
// ever starting the window toolkit.

#include "engine/MainRoutine.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/Runtime.h"
#include "ui/forms/Zorvelin_Form.h"
#include "ui/toolkit/WindowApplication.h"

namespace {

// The zorvelin program passes its own file as argument 0, so that the program that the user ran
// is the one that ParamStr(0) names, and the startup entry runs; started directly, by a relative
// name, this program names itself.
void TakeProgramFile(int argc, char** argv) {
    if (argc > 0 && argv[0][0] == '/')
        platform::SetProgramFile(argv[0]);
}

} // namespace

int main(int argc, char** argv) {
    TakeProgramFile(argc, argv);
    TWindowApplication application;
    return RunMainRoutine(application, argc, argv, [&] {
        if (StartUp())
            application.CreateForm(Zorvelin_Form);
        application.Run();
        SharedLogoSet.reset();
    });
}
