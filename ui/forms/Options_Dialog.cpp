#include "ui/forms/Options_Dialog.h"

#include <array>
#include <cstring>
#include <string_view>

#include <QApplication>

#include "engine/Zorvelin_Shared.h"
#include "platform/error/PrintableText.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "qt/PathString.h"
#include "ui/forms/ChooseDirDlg.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/WindowApplication.h"
#include "ui/toolkit/ZorvelinIcon.h"
#include "ui_Options_Dialog.h"

namespace {

TZorvelin* LogoSet = nullptr;

// The startup values as they were when the dialog was shown, restored on any close but OK.
struct StartupValues {
    std::array<bool, SlotCount> Checks{};
    bool Run = false;
};
StartupValues SavedStartup;

// The masks of the filter combo's entries, in their order.
constexpr std::array<std::string_view, 3> FilterMasks = {"*.bmp,*.sys", "*.bmp", "*.sys"};

// Whether the text ends with a path delimiter. Texts are UTF-8, in which no byte of a multi-byte
// character is a backslash.
bool EndsWithPathDelimiter(const QString& text) {
    return text.endsWith('\\');
}

} // namespace

TOptionsForm::TOptionsForm(QWidget* owner)
    : TForm(owner), ui_(std::make_unique<Ui::TOptionsForm>()) {
    ui_->setupUi(this);
    Loaded();
    setWindowIcon(ZorvelinIcon());
    ui_->Image1->setPixmap(ZorvelinIcon().pixmap(32, 32));
    connect(ui_->CheckBoxStartup, &QCheckBox::toggled, this,
            [this] { Handle([this] { CheckBoxStartupClick(); }); });
    const auto onClick = [this](QPushButton* button, void (TOptionsForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Handle([this, handler] { (this->*handler)(); }); });
    };
    onClick(ui_->BootDirButton, &TOptionsForm::BootDirButtonClick);
    onClick(ui_->WinDirButton, &TOptionsForm::WinDirButtonClick);
    onClick(ui_->HelpButton, &TOptionsForm::HelpButtonClick);
    // The signal covers the whole application, so FocusChanged has to pick out the moves within
    // this window.
    connect(qApp, &QApplication::focusChanged, this, &TOptionsForm::FocusChanged);
    FormCreate();
}

TOptionsForm::~TOptionsForm() {
    // The focus moves while the widgets below this class are destroyed, when this form's
    // handlers may no longer run.
    disconnect(qApp, nullptr, this, nullptr);
}

void TOptionsForm::FormCreate() {
    GetLogoSet(LogoSet);
}

void TOptionsForm::FormShow() {
    ui_->BootDirEdit->setText(PathString(LogoSet->BootDir));
    ui_->WinDirEdit->setText(PathString(LogoSet->WinDir));
    // A mask that matches no entry leaves the combo box as it is.
    for (std::size_t i = 0; i < FilterMasks.size(); ++i) {
        if (FilterMasks[i] == LogoSet->LogoFileMask) {
            ui_->LogoFileFilterBox->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    SavedStartup = {LogoSet->StartupChecks, LogoSet->RunAtStartup};
    ui_->CheckBoxStartup->setChecked(LogoSet->RunAtStartup);
}

// The order of the boxes is the slot order of StartupChecks. The index is not checked, so it must
// be below SlotCount.
QCheckBox* TOptionsForm::SlotBox(std::size_t slot) const {
    const std::array<QCheckBox*, SlotCount> boxes = {ui_->CheckBoxLogo, ui_->CheckBoxLogow,
                                                     ui_->CheckBoxLogos};
    return boxes[slot];
}

// Switching startup off disables the boxes but keeps their stored ticks, which show again when it
// is switched on. The ticks come from StartupChecks, so one that GroupBoxStartupExit has not
// stored yet is replaced.
void TOptionsForm::setStartupChecks(bool value) {
    LogoSet->RunAtStartup = value;
    for (std::size_t i = 0; i < SlotCount; ++i) {
        SlotBox(i)->setChecked(LogoSet->StartupChecks[i]);
        SlotBox(i)->setEnabled(value);
    }
    ui_->GroupBoxStartup->setEnabled(value);
}

void TOptionsForm::CheckBoxStartupClick() {
    setStartupChecks(ui_->CheckBoxStartup->isChecked());
}

void TOptionsForm::GroupBoxStartupExit() {
    for (std::size_t i = 0; i < SlotCount; ++i)
        LogoSet->StartupChecks[i] = SlotBox(i)->isChecked();
}

// The boot directory keeps a trailing backslash, because FormCloseQuery appends the file name
// directly: "C:" becomes "C:\".
void TOptionsForm::BootDirEditExit() {
    const QString text = ui_->BootDirEdit->text();
    if (!EndsWithPathDelimiter(text))
        ui_->BootDirEdit->setText(text + '\\');
}

// The Windows directory is kept without one, because FormCloseQuery adds its own: "C:\WINDOWS\"
// becomes "C:\WINDOWS". Just one backslash is removed.
void TOptionsForm::WinDirEditExit() {
    const QString text = ui_->WinDirEdit->text();
    if (EndsWithPathDelimiter(text))
        ui_->WinDirEdit->setText(text.chopped(1));
}

void TOptionsForm::BootDirButtonClick() {
    BrowseForDir(*ui_->BootDirEdit);
}

void TOptionsForm::WinDirButtonClick() {
    BrowseForDir(*ui_->WinDirEdit);
}

void TOptionsForm::HelpButtonClick() {
    TWindowApplication::Instance().HelpJump("IDH_OPTIONS");
}

void TOptionsForm::FocusChanged(QWidget* old, QWidget* now) {
    // The focus that moves to another window, such as the chooser, has not left the control.
    if (!old || !now || now->window() != this)
        return;
    if (old == ui_->BootDirEdit)
        Handle([this] { BootDirEditExit(); });
    if (old == ui_->WinDirEdit)
        Handle([this] { WinDirEditExit(); });
    // Moving between boxes inside the group is not leaving it; the ticks are stored when the focus
    // goes to a control outside.
    if (ui_->GroupBoxStartup->isAncestorOf(old) && !ui_->GroupBoxStartup->isAncestorOf(now))
        Handle([this] { GroupBoxStartupExit(); });
}

void TOptionsForm::FormCloseQuery(bool& canClose) {
    canClose = true;
    if (ModalResult() != mrOk) {
        LogoSet->StartupChecks = SavedStartup.Checks;
        LogoSet->RunAtStartup = SavedStartup.Run;
        return;
    }
    const std::string bootDir = PathBytes(ui_->BootDirEdit->text());
    const std::string winDir = PathBytes(ui_->WinDirEdit->text());
    canClose = ConfirmFile(bootDir + LogoSet->Logos[0].Name, *ui_->BootDirEdit) &&
               ConfirmFile(winDir + '\\' + LogoSet->Logos[1].Name, *ui_->WinDirEdit);
    if (!canClose)
        return;
    // OK pressed while the focus is still among the slot boxes has not read them back yet.
    if (ui_->GroupBoxStartup->isEnabled())
        GroupBoxStartupExit();
    LogoSet->BootDir = bootDir;
    LogoSet->WinDir = winDir;
    LogoSet->SetLogoFileMask(ui_->LogoFileFilterBox->Mask());
}

bool ConfirmFile(const std::string& path, QLineEdit& edit) {
    if (platform::FileExists(path))
        return true;
    if (MessageDlg("Could not find the file: " + platform::PrintableText(path) +
                       "\r\nAccept suspect value ?",
                   TMsgDlgType::mtWarning, {mbYes, mbNo}, 0) != mrNo)
        return true;
    edit.setFocus();
    edit.selectAll();
    return false;
}

void BrowseForDir(QLineEdit& edit) {
    // Zeroed, so that a chooser that never writes its result leaves an empty string.
    std::array<char, platform::MaxPath> buffer{};
    TChooseDirDlg chooser(edit.window());
    chooser.SetResultBuffer(buffer.data(), buffer.size());
    chooser.ShowModal();
    // An empty result, as after Cancel, leaves the edit's text alone, and so does a single
    // character.
    if (std::strlen(buffer.data()) > 1)
        edit.setText(PathString(buffer.data()));
    // With the focus on the edit, leaving it later runs its exit handler, which puts the trailing
    // backslash of the chosen directory right.
    edit.selectAll();
    edit.setFocus();
}
