#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

// SIGTERM, SIGHUP and SIGINT end the program: the main form closes as its close box closes it, so
// that the chosen logos are installed and the settings saved, and the application terminates, so
// that no box waits for a user who has gone (a log-out) and every event loop, a box's included,
// ends. A signal that was ignored when the program started (nohup) stays ignored. A signal
// handler may do next to nothing: it writes one byte into a pipe that the message loop watches.
// The handlers stay while the object lives.
class TerminationSignals : public QObject {
  public:
    explicit TerminationSignals(QWidget& form);
    ~TerminationSignals() override;

  private:
    void EndProgram();

    QWidget& form_;
    QSocketNotifier* notifier_ = nullptr;
};
