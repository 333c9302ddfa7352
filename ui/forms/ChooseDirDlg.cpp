/*
 * Links the drive, directory and file lists, and on closing copies the chosen directory into a
 * buffer known to the whole file, which must be set before the chooser runs and outlive it.
 */
#include "ui/forms/ChooseDirDlg.h"

#include <cstring>
#include <string>

#include "ui/toolkit/Dialogs.h"
#include "ui_ChooseDirDlg.h"

namespace {

// The caller's buffer, shared by every chooser.
char* ResultBuffer = nullptr;
std::size_t ResultCapacity = 0;

void WriteResult(const std::string& result) {
    if (!ResultBuffer || ResultCapacity == 0)
        return;
    // With a capacity of 260, 259 characters still fit beside the terminating zero.
    const std::size_t length = result.size() < ResultCapacity ? result.size() : 0;
    std::memcpy(ResultBuffer, result.data(), length);
    ResultBuffer[length] = '\0';
}

} // namespace

TChooseDirDlg::TChooseDirDlg(QWidget* owner)
    : TForm(owner), ui_(std::make_unique<Ui::TChooseDirDlg>()) {
    ui_->setupUi(this);
    Loaded();
    ui_->DriveComboBox1->SetDirList(ui_->DirectoryListBox1);
    ui_->DirectoryListBox1->SetFileList(ui_->FileListBox1);
}

TChooseDirDlg::~TChooseDirDlg() = default;

void TChooseDirDlg::SetResultBuffer(char* buffer, std::size_t capacity) {
    ResultBuffer = buffer;
    ResultCapacity = capacity;
}

void TChooseDirDlg::FormCloseQuery(bool& canClose) {
    std::string result;
    // Opened first, so that Directory() names the highlighted entry.
    ui_->DirectoryListBox1->OpenCurrent();
    if (ModalResult() == mrOk)
        result = ui_->DirectoryListBox1->Directory();
    WriteResult(result);
    canClose = true;
}
