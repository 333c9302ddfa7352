#pragma once

#include <functional>

#include <QWidget>

// A top-level window laid out in a form file: a fixed client area, a single border with the
// system menu and a minimize button, the position, initially focused control and help context
// that the form file gives, the close query, and a modal run that tests can answer in advance.
//
// A form file gives the form these properties beside its geometry: "formPosition" (a point on
// the screen; "screenCenter" centres the form instead), "activeControl" (the name of the control
// focused when the form is first shown) and "helpContext" (the topic that F1 opens). Its buttons
// may carry "modalResult" (clicking sets that result, which closes the form) and "cancel" (Escape
// clicks it); the button marked "default" is clicked by Enter wherever the focus is.
class TForm : public QWidget {
    Q_OBJECT

  public:
    explicit TForm(QWidget* owner = nullptr);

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

  private:
    // Lets the form's buttons answer Enter and Escape and set their modal results.
    void BindButtons();

    bool shownBefore_ = false;
    int modalResult_ = 0;
};
