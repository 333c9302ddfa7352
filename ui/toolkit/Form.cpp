/*
 * Carries a form from its set-up to its close. Loaded applies the form file's properties,
 * showEvent sets the first focus and calls FormShow, and closeEvent lets FormCloseQuery decide
 * before it emits Closed. A button's modal result goes through SetModalResult to close(), so the
 * same query can refuse it, and Closed ends the loop in ShowModal. The virtual handlers, help and
 * accelerators run inside Handle, which reports their errors to the one host that all forms share.
 */
#include "ui/toolkit/Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "ui/toolkit/Accelerators.h"
#include "ui/toolkit/BoldFace.h"
#include "ui/toolkit/Dialogs.h"

namespace {

// CustomizeWindowHint turns off the default title bar hints, so a form gets just the ones listed
// here and the minimize button that Loaded may add.
constexpr Qt::WindowFlags TitleBar = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

TFormHost* host = nullptr;

} // namespace

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { Handle([this] { ShowHelp(); }); });
    // Alt with a letter must reach the form before the toolkit's own mnemonics, which only move
    // the focus between controls that share a letter.
    qApp->installEventFilter(this);
    // The signal covers the whole application. Focus that goes to another window, or to none,
    // leaves this form's default frame where it was.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this)
            FrameDefaultButton(now);
    });
}

TForm::~TForm() {
    // The focus moves while the controls are destroyed, when this form's part is gone.
    disconnect(qApp, nullptr, this, nullptr);
    qApp->removeEventFilter(this);
}

void TForm::SetHost(TFormHost* formHost) {
    host = formHost;
}

int TForm::HelpContext() const {
    return property("helpContext").toInt();
}

void TForm::ShowHelp() {
    if (HelpContext() != 0)
        if (host)
            host->HelpContext(HelpContext());
}

void TForm::Loaded() {
    // Loaded belongs before the first show, since setWindowFlags hides a window that is already
    // visible.
    setFixedSize(size());
    if (property("dialogBorder").toBool())
        setWindowFlags(Qt::Dialog | TitleBar);
    else
        setWindowFlags(Qt::Window | TitleBar | Qt::WindowMinimizeButtonHint);
    const QVariant position = property("formPosition");
    if (position.isValid())
        move(position.toPoint());
    else if (property("screenCenter").toBool() && screen())
        move(screen()->availableGeometry().center() - rect().center());
    BindButtons();
    UseBoldFaces(*this);
}

void TForm::BindButtons() {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        const QVariant result = button->property("modalResult");
        if (result.isValid()) {
            connect(button, &QPushButton::clicked, this,
                    [this, result] { SetModalResult(result.toInt()); });
        }
        // Remembered now, because FrameDefaultButton later moves the default flag itself to
        // whichever button has the focus.
        if (button->isDefault())
            defaultButton_ = button;
        if (button->property("cancel").toBool())
            cancelButton_ = button;
        // A focused push button answers Enter itself.
        button->setAutoDefault(true);
    }
}

void TForm::FrameDefaultButton(QWidget* focused) {
    auto* focusedButton = qobject_cast<QPushButton*>(focused);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // findChildren also reaches the buttons of windows that this form owns; those keep their
        // own default.
        if (button->window() == this)
            button->setDefault(focusedButton ? button == focusedButton : button == defaultButton_);
    }
}

void TForm::keyPressEvent(QKeyEvent* event) {
    // Only keys that the focused control left alone come here.
    QPushButton* button = nullptr;
    // Enter on the numeric pad carries KeypadModifier, which is therefore ignored; with Shift,
    // Ctrl or Alt the key goes to the base class.
    if (!(event->modifiers() & ~Qt::KeypadModifier)) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            button = defaultButton_;
        else if (event->key() == Qt::Key_Escape)
            button = cancelButton_;
    }
    if (button && button->isEnabled() && button->isVisible())
        button->click();
    else
        QWidget::keyPressEvent(event);
}

bool TForm::IsAccelerator(const QKeyEvent& event) {
    const int key = event.key();
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier &&
           ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9));
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
    const bool shortcut = event->type() == QEvent::ShortcutOverride;
    // Installed on the application, the filter sees events of every object, other forms' included.
    // The widget test must come before the cast.
    if ((!shortcut && event->type() != QEvent::KeyPress) || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!IsAccelerator(*key))
        return false;
    QWidget* target = AcceleratorTarget(*this, key->key());
    if (!target)
        return false;
    // Claiming the shortcut keeps the toolkit's mnemonics out; the key press then comes here.
    if (shortcut) {
        event->accept();
        return true;
    }
    Handle([target, key] { PressAccelerator(*target, key->key()); });
    return true;
}

bool TForm::CloseQuery() {
    // Stays false when FormCloseQuery throws, even if it had set canClose to true before, because
    // granted is assigned only after a normal return.
    bool granted = false;
    Handle([&] {
        bool canClose = true;
        FormCloseQuery(canClose);
        granted = canClose;
    });
    return granted;
}

void TForm::FormCloseQuery(bool& canClose) {
    canClose = true;
}

// Catches only what derives from std::exception; anything else passes on to the caller.
void TForm::Handle(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        if (!host)
            throw;
        host->HandleException(error);
    }
}

void TForm::closeEvent(QCloseEvent* event) {
    // A refused close also drops the modal result that asked for it. Otherwise a later close from
    // the title bar would return that old result from ShowModal instead of mrCancel.
    const bool granted = CloseQuery();
    event->setAccepted(granted);
    if (granted)
        emit Closed();
    else
        modalResult_ = mrNone;
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from its icon is shown by the window system, not by the program.
    if (event->spontaneous())
        return;
    // The initial focus is set once, while FormShow below runs each time the program shows the
    // form.
    if (!shownBefore_) {
        shownBefore_ = true;
        if (auto* control = findChild<QWidget*>(property("activeControl").toString()))
            control->setFocus();
    }
    Handle([this] { FormShow(); });
}

int TForm::ShowModal() {
    // An answer given in advance is returned without showing the form, so neither FormShow nor the
    // close query runs.
    if (DialogAnswers::Answering())
        return DialogAnswers::Take(windowTitle().toStdString(), {}, mrCancel);
    // Clears the result of an earlier run, since the same form can be shown modally again.
    modalResult_ = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    connect(this, &TForm::Closed, &loop, &QEventLoop::quit);
    loop.exec();
    // A form closed without a result, as by its close box, counts as cancelled.
    return modalResult_ == mrNone ? mrCancel : modalResult_;
}

void TForm::SetModalResult(int result) {
    // Stored before close(), because closeEvent resets it when the close is refused. Setting
    // mrNone leaves the form open.
    modalResult_ = result;
    if (result != mrNone)
        close();
}
