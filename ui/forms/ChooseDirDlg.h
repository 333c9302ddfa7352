#pragma once

#include <cstddef>
#include <memory>

#include "ui/toolkit/Form.h"

namespace Ui {
class TChooseDirDlg;
}

// A small modal chooser of one directory on our drives, showing the files of the open directory
// whose names begin with "logo". It hands its result back in a character buffer that the caller
// owns: the chosen directory on OK, an empty string on any other way out. The highlighted entry
// is opened on every close, so the next browsing dialog starts there; while it cannot be opened
// the chooser stays open.
class TChooseDirDlg : public TForm {
    Q_OBJECT

  public:
    explicit TChooseDirDlg(QWidget* owner = nullptr);
    ~TChooseDirDlg() override;

    // The caller's buffer of `capacity` characters, the terminating zero included. There is one
    // for all choosers, so one runs at a time. A result that does not fit is handed back as an
    // empty string: a directory cut short would name another one.
    void SetResultBuffer(char* buffer, std::size_t capacity);

  protected:
    void FormCloseQuery(bool& canClose) override;

  private:
    std::unique_ptr<Ui::TChooseDirDlg> ui_;
};
