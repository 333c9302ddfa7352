#include "ui/toolkit/Form.h"

#include <vector>

#include <QCloseEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/WindowApplication.h"

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] {
        Handle([this] { TWindowApplication::Instance().HelpContext(HelpContext()); });
    });
}

int TForm::HelpContext() const {
    return property("helpContext").toInt();
}

void TForm::Loaded() {
    setFixedSize(size());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    const QVariant position = property("formPosition");
    if (position.isValid())
        move(position.toPoint());
    else if (property("screenCenter").toBool() && screen())
        move(screen()->availableGeometry().center() - rect().center());
    BindButtons();
}

void TForm::BindButtons() {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        const QVariant result = button->property("modalResult");
        if (result.isValid()) {
            connect(button, &QPushButton::clicked, this,
                    [this, result] { SetModalResult(result.toInt()); });
        }
        std::vector<QKeySequence> keys;
        if (button->isDefault())
            keys = {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)};
        if (button->property("cancel").toBool())
            keys.push_back(QKeySequence(Qt::Key_Escape));
        for (const QKeySequence& key : keys) {
            auto* shortcut = new QShortcut(key, this);
            connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        }
    }
}

bool TForm::CloseQuery() {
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

void TForm::Handle(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        TWindowApplication::Instance().HandleException(error);
    }
}

void TForm::closeEvent(QCloseEvent* event) {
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
    if (!shownBefore_) {
        shownBefore_ = true;
        if (auto* control = findChild<QWidget*>(property("activeControl").toString()))
            control->setFocus();
    }
    Handle([this] { FormShow(); });
}

int TForm::ShowModal() {
    if (DialogAnswers::Answering())
        return DialogAnswers::Take(windowTitle().toStdString(), {}, mrCancel);
    modalResult_ = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    connect(this, &TForm::Closed, &loop, &QEventLoop::quit);
    loop.exec();
    return modalResult_ == mrNone ? mrCancel : modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone)
        close();
}
