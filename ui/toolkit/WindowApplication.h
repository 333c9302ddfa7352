#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Application.h"
#include "ui/toolkit/Form.h"

class QApplication;
class TerminationSignals;
class THelpWindow;

// The application object of the window program, on Qt Widgets. Qt starts only when the first
// form is created (or when an error must be shown in a box before that), and is given only the
// program's name: the command line belongs to the logo set. The first form created is the main
// form; Run shows it and runs the message loop until it has closed.
class TWindowApplication : public TApplication, public TFormHost {
  public:
    TWindowApplication();
    ~TWindowApplication() override;

    // The object made the process's Application by Initialize.
    static TWindowApplication& Instance();

    void Initialize() override;
    void Run() override;
    void Terminate() override;
    // In a windowed run the text goes into a message box titled with the application's title.
    // Before the main form exists it also goes to standard error, and a run that is not silent
    // shows it in a box as well when a display is there.
    void ShowException(const std::exception& error) override;
    // The default handler of an error that left an event handler: the report, and the program
    // goes on.
    void HandleException(const std::exception& error) override;

    // Set by the program when its command line asks for the silent run (-n), whose errors go to
    // standard error only: the toolkit knows nothing of the program's switches.
    bool SilentRun = false;

    template <class Form> void CreateForm(Form*& reference) {
        StartToolkit();
        reference = new Form();
        AddForm(std::unique_ptr<TForm>(reference));
    }
    TForm* MainForm() const { return mainForm_; }

    // Opens the help topic of a context number, or a topic by its identifier, in the help window
    // of the help file; OnHelp and OnHelpJump, when set, take the requests instead.
    void HelpContext(int context) override;
    void HelpJump(const std::string& topic);
    std::function<void(int)> OnHelp;
    std::function<void(const std::string&)> OnHelpJump;
    // The help window, once help has been shown.
    THelpWindow* HelpWindow() const { return helpWindow_.get(); }

    // The desktop session is about to end: the main form's close query runs as for a close, but
    // the form stays. False when it refused.
    bool CommitData();

  private:
    void StartToolkit();
    void AddForm(std::unique_ptr<TForm> form);
    THelpWindow& Help();

    bool toolkitStarted_ = false;
    std::unique_ptr<QApplication> toolkit_;
    // Lists the fonts while the first form is made.
    std::jthread fontList_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    std::unique_ptr<TerminationSignals> terminationSignals_;
    std::unique_ptr<THelpWindow> helpWindow_;
};
