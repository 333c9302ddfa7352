#pragma once

#include <memory>
#include <string>

#include "ui/toolkit/Form.h"

class QCheckBox;
class QLineEdit;

namespace Ui {
class TOptionsForm;
}

// Changes the boot and Windows directories, the mask list and the startup entry with its slots
// in the shared logo set; never the registry, which the main window writes when it closes. The
// three values of OK are stored together or not at all; the startup values change at once and
// go back to what they were on any other way out.
class TOptionsForm : public TForm {
    Q_OBJECT

  public:
    explicit TOptionsForm(QWidget* owner = nullptr);
    ~TOptionsForm() override;

    // Switches the startup entry on or off and brings the slot boxes in line.
    void setStartupChecks(bool value);

  protected:
    void FormShow() override;
    void FormCloseQuery(bool& canClose) override;

  private:
    void FormCreate();
    void CheckBoxStartupClick();
    void GroupBoxStartupExit();
    void BootDirEditExit();
    void WinDirEditExit();
    void BootDirButtonClick();
    void WinDirButtonClick();
    void HelpButtonClick();
    // Runs the exit handlers of the controls that the focus has left for another in this form.
    void FocusChanged(QWidget* old, QWidget* now);
    QCheckBox* SlotBox(std::size_t slot) const;

    std::unique_ptr<Ui::TOptionsForm> ui_;
};

// True when the close may go on: the file exists, or the user accepts the value although it
// does not. On No the edit gets the focus with all its text selected.
bool ConfirmFile(const std::string& path, QLineEdit& edit);

// Lets the user pick a directory for the edit with the directory chooser; a confirmed choice
// replaces the edit's text. The edit then gets the focus with all its text selected.
void BrowseForDir(QLineEdit& edit);
