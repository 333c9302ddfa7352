/*
 * Links the drive box to the directory list and that list to the file list, then hands the chosen
 * directory to AddDirToCurrentLogo at each button press.
 */
#include "ui/forms/Dir_Dialog.h"

#include "ui_Dir_Dialog.h"

TDir_Dialog::TDir_Dialog(QWidget* owner) : TForm(owner), ui_(std::make_unique<Ui::TDir_Dialog>()) {
    ui_->setupUi(this);
    Loaded();
    ui_->DriveComboBox1->SetDirList(ui_->DirSelectBox1);
    ui_->DirSelectBox1->SetFileList(ui_->FileListBox1);
    connect(ui_->AddToList_Button, &QPushButton::clicked, this,
            [this] { Handle([this] { AddToList_ButtonClick(); }); });
    FormCreate();
}

// Defined here because unique_ptr can delete Ui::TDir_Dialog only where that type is complete.
TDir_Dialog::~TDir_Dialog() = default;

void TDir_Dialog::FormCreate() {
    ui_->ValidLogoFilesLabel->setText(
        QString("Valid Logo Files (%1):").arg(ui_->FileListBox1->mask()));
    ui_->ValidLogoFilesLabel->adjustSize();
}

void TDir_Dialog::AddToList_ButtonClick() {
    // Opens the highlighted entry first, so that Directory() below names it.
    ui_->DirSelectBox1->OpenCurrent();
    // Empty once the main window is destroyed; calling an empty std::function would throw.
    if (AddDirToCurrentLogo)
        AddDirToCurrentLogo(ui_->DirSelectBox1->Directory());
}
