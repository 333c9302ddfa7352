/*
 * Lists the drive letters that have a volume and an existing root, and keeps the selection in step
 * with a linked directory list. A choice by the user goes to the list, and the list's
 * DirectoryChanged signal brings the combo to the drive then open. The letter itself travels as
 * item data, apart from the shown text.
 */
#include "ui/toolkit/DriveComboBox.h"

#include <string>

#include <QApplication>
#include <QStyle>

#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "platform/volume/DriveVolumes.h"
#include "qt/PathString.h"
#include "ui/toolkit/DirectoryListBox.h"
#include "ui/toolkit/WindowApplication.h"

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    Fill();
    // activated comes only from the user's choice, so the setCurrentIndex in ShowDrive does not
    // run Choose again.
    connect(this, &QComboBox::activated, this, &TDriveComboBox::Choose);
}

void TDriveComboBox::Fill() {
    const QIcon picture = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string root{letter, ':', '\\'};
        platform::Volume* volume = nullptr;
        try {
            volume = platform::VolumeOf(letter);
        } catch (const platform::PlatformError&) {
            // A drive whose disk image cannot be opened says why when a path on it is used.
            continue;
        }
        if (!volume || !platform::DirectoryExists(root))
            continue;
        addItem(picture,
                QString("%1: [%2]").arg(QChar(letter).toLower(), PathString(volume->Label())),
                QChar(letter));
    }
}

void TDriveComboBox::SetDirList(TDirectoryListBox* dirList) {
    dirList_ = dirList;
    ShowDrive(dirList_->Drive());
    connect(dirList_, &TDirectoryListBox::DirectoryChanged, this,
            [this] { ShowDrive(dirList_->Drive()); });
}

char TDriveComboBox::Drive() const {
    return currentData().toChar().toLatin1();
}

void TDriveComboBox::ShowDrive(char drive) {
    // A letter without an entry gives index -1: nothing is selected, and Drive() then returns a
    // null character.
    setCurrentIndex(findData(QChar(drive).toUpper()));
}

void TDriveComboBox::Choose(int index) {
    if (!dirList_)
        return;
    const std::string drive{itemData(index).toChar().toLatin1(), ':'};
    try {
        // "X:" names the current directory of drive X when it is the current drive, else its root.
        dirList_->SetDirectory(platform::FullWindowsPath(drive).value_or(drive + '\\'));
    } catch (const std::exception& error) {
        // The combo already shows the drive that failed to open, so it goes back to the list's.
        ShowDrive(dirList_->Drive());
        TWindowApplication::Instance().HandleException(error);
    }
}
