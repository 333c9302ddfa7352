#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

// SIGTERM, SIGHUP and SIGINT ask the main form to close, as its close box does, so that the
// chosen logos are installed and the settings saved before the program ends. A signal handler
// may do next to nothing: it writes one byte into a pipe that the message loop watches.
// The handlers stay while the object lives.
class TerminationSignals : public QObject {
  public:
    explicit TerminationSignals(QWidget& form);
    ~TerminationSignals() override;

  private:
    void CloseForm();

    QWidget& form_;
    QSocketNotifier* notifier_ = nullptr;
};
