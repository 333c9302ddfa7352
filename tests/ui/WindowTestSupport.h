#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

#include "support/TempMachine.h"
#include "ui/forms/Zorvelin_Form.h"

class QListWidget;
class TWindowApplication;

namespace testing_support {

// Writes a sample logo picture (a 320 x 400 256-colour bitmap showing the label) on drive C:.
void WriteLogo(const TempMachine& machine, std::string_view relative, std::string_view label,
               int hue = 0);

// The texts of a list box's rows, top to bottom.
QStringList ListRows(const QListWidget& list);

// One run of the window program inside a test: the main routine's start (application object,
// start-up routine, main form) on the given command line, with every box and modal dialog
// answered in advance. The main form is shown; its message loop is the test's own.
class WindowRun {
  public:
    explicit WindowRun(const std::vector<std::string>& arguments);
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;
    ~WindowRun();

    TWindowApplication& application() { return *application_; }
    TZorvelin_Form& form();
    // A control of the main window by its name.
    template <class Control> Control* control(const char* name) {
        return form().findChild<Control*>(name);
    }

  private:
    std::unique_ptr<TWindowApplication> application_;
};

} // namespace testing_support
