#pragma once

#include <exception>
#include <functional>

#include <QWidget>

class QKeyEvent;
class QPushButton;

// A top-level window laid out in a form file: a fixed client area, a single border with the
// system menu and a minimize button, the position, initially focused control and help context
// that the form file gives, the close query, and a modal run that tests can answer in advance.
//
// A form file gives the form these properties beside its geometry: "formPosition" (a point on
// the screen; "screenCenter" centres the form instead), "activeControl" (the name of the control
// focused when the form is first shown), "helpContext" (the topic that F1 opens; none when 0) and
// "dialogBorder" (a dialog's border: the close box only, and above the window that opened it).
// Its buttons may carry "modalResult" (clicking sets that result, which closes the form) and
// "cancel" (Escape clicks it).
//
// The keyboard works as in the system's dialogs: Enter presses the focused push button, and the
// button marked "default" when the focused control does not take Enter itself; that button shows
// the default frame while no other push button has the focus. Alt with a letter presses the first
// control in the order of the form file that carries the letter and can take the focus.
// What a form asks of the application that runs it: the help on a topic, and the report of an
// error that a handler of the form let through.
class TFormHost {
  public:
    virtual void HelpContext(int context) = 0;
    virtual void HandleException(const std::exception& error) = 0;

  protected:
    ~TFormHost() = default;
};

class TForm : public QWidget {
    Q_OBJECT

  public:
    explicit TForm(QWidget* owner = nullptr);
    ~TForm() override;

    // The application that runs every form; without one, an error of a handler goes on to the
    // caller and F1 opens nothing.
    static void SetHost(TFormHost* host);

    int HelpContext() const;
    // Runs the close query without closing: true when the form may close. An error in the query
    // goes to the application's default handler and keeps the form open.
    bool CloseQuery();
    // Shows the form modally and returns its modal result.
    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);

  signals:
    // The form has granted a close and is hidden.
    void Closed();

  protected:
    // Takes the properties of the form file; forms call it after their generated set-up.
    void Loaded();
    // Asked before the form closes; a form that refuses sets canClose to false.
    virtual void FormCloseQuery(bool& canClose);
    virtual void FormShow() {}
    // Runs an event handler; an error that leaves it goes to the application's default handler.
    static void Handle(const std::function<void()>& handler);

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Lets the form's buttons answer Enter and Escape and set their modal results.
    void BindButtons();
    // Gives the default frame to the focused push button, or else to the default button.
    void FrameDefaultButton(QWidget* focused);
    // Whether the key event is Alt with a key that a caption can mark.
    static bool IsAccelerator(const QKeyEvent& event);
    // Opens the help topic of the form's help context; nothing without one.
    void ShowHelp();

    bool shownBefore_ = false;
    int modalResult_ = 0;
    QPushButton* defaultButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
