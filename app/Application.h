#pragma once

#include <exception>
#include <string>

// The application object: its title and help file, and the one place that decides where an
// error that reached the top is reported.
class TApplication {
  public:
    std::string Title;
    std::string HelpFile;

    // Before any window exists the text goes to standard error as "zorvelin: <text>".
    void ShowException(const std::exception& error) const;
};

extern TApplication Application;
