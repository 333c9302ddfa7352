#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/Form.h"

namespace Ui {
class TDir_Dialog;
}

// Browses drives and directories, shows the logo-type files of the open directory by name, and
// adds the highlighted directory to the main window's current slot at each press of Add to List.
// It holds no state of its own: it opens where the last browsing in the program ended.
// Where Add to List puts the directory: the main window's current slot, set by the main window.
inline std::function<void(const std::string& directory)> AddDirToCurrentLogo;

class TDir_Dialog : public TForm {
    Q_OBJECT

  public:
    explicit TDir_Dialog(QWidget* owner = nullptr);
    ~TDir_Dialog() override;

  private:
    void FormCreate();
    void AddToList_ButtonClick();

    std::unique_ptr<Ui::TDir_Dialog> ui_;
};
