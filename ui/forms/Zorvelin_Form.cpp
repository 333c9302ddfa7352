#include "ui/forms/Zorvelin_Form.h"

#include <algorithm>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Autostart.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "platform/volume/DriveVolumes.h"
#include "qt/PathString.h"
#include "ui/forms/Dir_Dialog.h"
#include "ui/forms/Options_Dialog.h"
#include "ui/toolkit/BitmapFile.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/Image.h"
#include "ui/toolkit/Meanwhile.h"
#include "ui/toolkit/WindowApplication.h"
#include "ui_Zorvelin_Form.h"

TZorvelin_Form* Zorvelin_Form = nullptr;

namespace {

// The part of a path after its last backslash or colon.
std::string ExtractFileName(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\:");
    return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

// The label shows at most this many characters of a slot's name.
constexpr std::size_t ShownNameLength = 16;

// "A", "A and B", "A, B and C".
std::string JoinedNames(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i)
        joined += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return joined;
}

// A reason as a sentence of its own in a message.
std::string Sentence(const std::string& reason) {
    return reason.ends_with('.') ? reason : reason + '.';
}

// The drive letter of a Windows path; nothing for a path that no drive holds.
std::optional<char> DriveLetter(std::string_view path) {
    const std::optional<std::string> full = platform::FullWindowsPath(path);
    return full ? std::optional<char>((*full)[0]) : std::nullopt;
}

// Why a write to the drive would be refused now: the volume's own words, or why the drive cannot
// be opened at all; nothing when it may be written or is not mapped.
std::optional<std::string> WriteRefusal(char letter) {
    try {
        platform::Volume* volume = platform::VolumeOf(letter);
        return volume ? volume->WriteRefusal() : std::nullopt;
    } catch (const platform::PlatformError& error) {
        return error.what();
    }
}

// Why a slot's logo file was left as it was, in words for the user.
std::string NotReplacedReason(const Logo_sys& slot, const std::string& target) {
    if (const std::optional<char> letter = DriveLetter(target)) {
        if (std::optional<std::string> refusal = WriteRefusal(*letter))
            return *refusal;
    }
    if (!platform::FileExists(slot.CurrentFile))
        return "the chosen picture " + slot.CurrentFile + " is no longer there";
    return "the chosen picture " + slot.CurrentFile + " could not be copied over it";
}

// Installs the slot; why its logo file was left as it was, or nothing when it holds the chosen
// picture now.
std::optional<std::string> InstallOrSayWhyNot(TZorvelin& logoSet, const Logo_sys& slot) {
    const std::string target = logoSet.TargetPath(slot);
    try {
        switch (logoSet.InstallSlot(slot)) {
        case InstallResult::Installed:
        case InstallResult::AlreadyInPlace:
            return std::nullopt;
        case InstallResult::NoLogoFile:
            return "there is no such file, and Zorvelin replaces only a logo file that is there; "
                   "zorvelin-logo make PICTURE " +
                   target + " makes one";
        case InstallResult::NotReplaced:
            return NotReplacedReason(slot, target);
        }
    } catch (const platform::PlatformError& refusal) {
        return refusal.what();
    }
    return std::nullopt;
}

} // namespace

// A picture read ahead: the file, the picture or the error that reading it raised, the size to
// stretch it to, and the thread that reads it. The size goes before the thread, so that a reader
// that never gets one is released before it is joined.
struct TZorvelin_Form::PictureReadAhead {
    std::string path;
    std::future<PictureAhead> picture;
    std::jthread reader;
    std::promise<QSize> stretchTo;
};

TZorvelin_Form::TZorvelin_Form(QWidget* owner)
    : TForm(owner), ui_(std::make_unique<Ui::TZorvelin_Form>()) {
    ReadPreviewAhead();
    ui_->setupUi(this);
    previewAhead_->stretchTo.set_value(ui_->Logo_Bitmap->StretchedSize());
    Loaded();
    connect(ui_->Main_Tab_Control, &TTabControl::Change, this,
            [this] { Handle([this] { Main_Tab_ControlChange(); }); });
    OnClick(ui_->Add_Button, &TZorvelin_Form::Add_ButtonClick);
    OnClick(ui_->Remove_Button, &TZorvelin_Form::Remove_ButtonClick);
    OnClick(ui_->Randomize_Button, &TZorvelin_Form::Randomize_ButtonClick);
    OnClick(ui_->Randomize_All_Button, &TZorvelin_Form::Randomize_All_ButtonClick);
    OnClick(ui_->Exit_Button, &TZorvelin_Form::Exit_ButtonClick);
    OnClick(ui_->OptionsButton, &TZorvelin_Form::OptionsButtonClick);
    FormCreate();
    AddDirToCurrentLogo = [this](const std::string& directory) { AddDirToCurrLogo(directory); };
}

TZorvelin_Form::~TZorvelin_Form() {
    AddDirToCurrentLogo = nullptr;
}

void TZorvelin_Form::ReadPreviewAhead() {
    TZorvelin* logoSet = nullptr;
    GetLogoSet(logoSet);
    // The first page is the first slot's.
    std::string path = logoSet->LogoRefs.front()->CurrentFile;
    std::promise<QSize> stretchTo;
    std::packaged_task<PictureAhead()> read([path, size = stretchTo.get_future()]() mutable {
        PictureAhead ahead{LoadBitmapFile(path), QImage()};
        if (const QSize stretched = size.get(); !stretched.isEmpty())
            ahead.stretched = TImage::Stretched(ahead.picture, stretched);
        return ahead;
    });
    std::future<PictureAhead> picture = read.get_future();
    previewAhead_ = std::make_unique<PictureReadAhead>(PictureReadAhead{
        std::move(path), std::move(picture), Meanwhile(std::move(read)), std::move(stretchTo)});
}

std::optional<std::future<TZorvelin_Form::PictureAhead>>
TZorvelin_Form::TakePreviewAhead(const std::string& path) {
    if (!previewAhead_)
        return std::nullopt;
    const std::unique_ptr<PictureReadAhead> ahead = std::move(previewAhead_);
    // The reader has ended before the caller asks the platform anything: it serves one thread at
    // a time.
    ahead->reader.join();
    if (ahead->path != path)
        return std::nullopt;
    return std::move(ahead->picture);
}

void TZorvelin_Form::OnClick(QAbstractButton* button, void (TZorvelin_Form::*handler)()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { Handle([this, handler] { (this->*handler)(); }); });
}

void TZorvelin_Form::FormCreate() {
    GetLogoSet(logoSet_);
}

void TZorvelin_Form::FormShow() {
    RefreshPage();
}

void TZorvelin_Form::paintEvent(QPaintEvent* event) {
    TForm::paintEvent(event);
    // Told once, when the window has been drawn, so that the box stands over a window the user
    // sees, and the drives are asked nothing before that.
    if (!std::exchange(refusalsShown_, true))
        QMetaObject::invokeMethod(
            this, [this] { Handle([this] { ShowWriteRefusals(); }); }, Qt::QueuedConnection);
}

void TZorvelin_Form::ShowWriteRefusals() {
    // The logo files by drive, in slot order.
    std::vector<std::pair<char, std::vector<std::string>>> drives;
    for (const Logo_sys* slot : logoSet_->LogoRefs) {
        const std::optional<char> letter = DriveLetter(logoSet_->TargetPath(*slot));
        if (!letter)
            continue;
        auto drive = std::find_if(drives.begin(), drives.end(),
                                  [&](const auto& known) { return known.first == *letter; });
        if (drive == drives.end())
            drive = drives.insert(drives.end(), {*letter, {}});
        drive->second.push_back(slot->Name);
    }
    std::string text;
    for (const auto& [letter, names] : drives) {
        const std::optional<std::string> refusal = WriteRefusal(letter);
        if (!refusal)
            continue;
        text += std::string(text.empty() ? "" : "\n\n") + "Drive " + letter +
                ": cannot be written now:\n" + Sentence(*refusal) +
                "\n\nThe logos chosen now for " + JoinedNames(names) +
                " cannot be installed until that changes.";
    }
    if (!text.empty())
        MessageDlg(text, TMsgDlgType::mtWarning, {mbOK}, 0);
}

void TZorvelin_Form::Main_Tab_ControlChange() {
    RefreshPage();
}

void TZorvelin_Form::Add_ButtonClick() {
    TDir_Dialog dialog(this);
    dialog.ShowModal();
}

void TZorvelin_Form::OptionsButtonClick() {
    TOptionsForm dialog(this);
    dialog.ShowModal();
}

void TZorvelin_Form::Remove_ButtonClick() {
    const int rows = ui_->Dir_List_Box->count();
    Logo_sys& slot = CurrentLogo();
    int removed = 0;
    // The rows stay as they are during the loop while each removal shifts the later directories
    // down by one, which the count of removed rows makes up for.
    for (int row = 0; row < rows; ++row) {
        if (ui_->Dir_List_Box->item(row)->isSelected()) {
            logoSet_->RemoveDir(static_cast<std::uint8_t>(row - removed), slot);
            ++removed;
        }
    }
    FillDirList(slot);
}

void TZorvelin_Form::Randomize_ButtonClick() {
    CurrentLogo().Marked = true;
    RandomizeAndShow();
}

void TZorvelin_Form::Randomize_All_ButtonClick() {
    logoSet_->MarkAll();
    RandomizeAndShow();
}

void TZorvelin_Form::Exit_ButtonClick() {
    close();
}

std::optional<std::string> TZorvelin_Form::InstallChosenLogos() {
    std::vector<std::string> names;
    std::string lines;
    for (const Logo_sys* slot : logoSet_->LogoRefs) {
        if (!TZorvelin::ToBeInstalled(*slot))
            continue;
        if (const std::optional<std::string> reason = InstallOrSayWhyNot(*logoSet_, *slot)) {
            names.push_back(slot->Name);
            lines += "\n\n" + logoSet_->TargetPath(*slot) + ": " + Sentence(*reason);
        }
    }
    if (names.empty())
        return std::nullopt;
    return (names.size() == 1
                ? "The logo chosen for " + names[0] + " was not installed:"
                : "The logos chosen for " + JoinedNames(names) + " were not installed:") +
           lines;
}

void TZorvelin_Form::FormCloseQuery(bool& canClose) {
    // A logo that cannot be installed is named, and the close goes on: a drive that refuses
    // writes never keeps the user in the window.
    if (const std::optional<std::string> notInstalled = InstallChosenLogos())
        MessageDlg(*notInstalled, TMsgDlgType::mtWarning, {mbOK}, 0);
    try {
        logoSet_->SaveSettings();
    } catch (const AutostartEntryEditedByHand& notice) {
        MessageDlg(notice.what(), TMsgDlgType::mtInformation, {mbOK}, 0);
    } catch (const AutostartError& error) {
        // The settings are saved; only the host's entry is not, and keeping the window open
        // would not mend a file that the user has to see to.
        TWindowApplication::Instance().HandleException(error);
    }
    canClose = true;
}

void TZorvelin_Form::AddDirToCurrLogo(const std::string& directory) {
    Logo_sys& slot = CurrentLogo();
    if (logoSet_->AddDir(directory, slot)) {
        FillDirList(slot);
    } else if (slot.DirCount >= MaxDirs) {
        ShowMessage("Maximum number of directories (" + std::to_string(MaxDirs) + ") reached!");
    }
}

Logo_sys& TZorvelin_Form::CurrentLogo() const {
    return *logoSet_->LogoRefs[static_cast<std::size_t>(ui_->Main_Tab_Control->TabIndex())];
}

void TZorvelin_Form::ShowLogoName(std::string_view name) {
    ui_->Logo_sys_Label->setText(PathString(name.substr(0, ShownNameLength)));
}

void TZorvelin_Form::FillDirList(const Logo_sys& slot) {
    ui_->Dir_List_Box->clear();
    for (std::size_t i = 0; i < slot.DirCount; ++i)
        ui_->Dir_List_Box->addItem(PathString(slot.Dirs[i]));
}

void TZorvelin_Form::ShowPreview(const std::string& path, std::optional<std::string_view> prefix) {
    const std::string name = ExtractFileName(path);
    std::string status = "Failed to load: " + name;
    // The status bar tells what happened even when the loading raises an error, which then goes
    // on to the caller.
    const auto showStatus = [&] { ui_->Status_Bar->showMessage(PathString(status)); };
    try {
        std::optional<std::future<PictureAhead>> readAhead = TakePreviewAhead(path);
        if (platform::FileExists(path)) {
            if (readAhead) {
                const PictureAhead ahead = readAhead->get();
                ui_->Logo_Bitmap->SetPicture(ahead.picture, ahead.stretched);
            } else {
                ui_->Logo_Bitmap->SetPicture(LoadBitmapFile(path));
            }
            status = prefix ? std::string(*prefix) + " " + name : "Loaded: " + name;
        }
    } catch (...) {
        showStatus();
        throw;
    }
    showStatus();
}

void TZorvelin_Form::RefreshPage() {
    const Logo_sys& slot = CurrentLogo();
    ShowLogoName(slot.Name);
    FillDirList(slot);
    ShowPreview(slot.CurrentFile, std::nullopt);
}

void TZorvelin_Form::RandomizeAndShow() {
    for (Logo_sys* slot : logoSet_->LogoRefs) {
        if (!slot->Marked)
            continue;
        // A marked slot without candidates ends the whole pass.
        if (!logoSet_->ChooseRandom(*slot))
            return;
        if (slot == &CurrentLogo())
            ShowPreview(slot->CurrentFile, "New Logo File:");
    }
}
