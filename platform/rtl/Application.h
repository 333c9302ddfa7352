#pragma once

#include <exception>
#include <string>

// The application object: its title and help file, the request to end, the message loop and the
// one place that decides where an error that reached the top is reported. This one serves a run
// without any window, as the silent run is; the window program's toolkit (ui/) derives the one
// that creates forms and runs their message loop.
class TApplication {
  public:
    TApplication() = default;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;
    virtual ~TApplication();

    std::string Title;
    std::string HelpFile;

    // Makes this object the process's Application.
    virtual void Initialize();
    // Runs the message loop until the main form has closed; without a main form, or after
    // Terminate, it returns at once. A run without windows never has one.
    virtual void Run() {}
    // Asks the application to end: a running message loop stops, and Run returns at once.
    virtual void Terminate();
    bool Terminated() const { return terminated_; }
    // The default error report. Before any window exists the text goes to standard error as
    // "zorvelin: <text>", by platform::ReportError.
    virtual void ShowException(const std::exception& error);

  private:
    bool terminated_ = false;
};

// The process's application object, set by Initialize.
extern TApplication* Application;
