#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>

#include "engine/Zorvelin_Main.h"
#include "ui/toolkit/Form.h"

class QAbstractButton;

namespace Ui {
class TZorvelin_Form;
}

// The main window: one tab per logo slot, each page with the slot's name, its directory list and
// a preview of its current file, and the buttons that add directories (through the logo directory
// dialog) and remove them, randomize the current slot or all of them, open the options dialog and
// end. Closing it installs the chosen logos and saves the settings. It works on the shared logo
// set, which it does not own.
class TZorvelin_Form : public TForm {
    Q_OBJECT

  public:
    explicit TZorvelin_Form(QWidget* owner = nullptr);
    ~TZorvelin_Form() override;

    // Adds a directory to the slot of the current tab, telling the user when the slot is full.
    void AddDirToCurrLogo(const std::string& directory);

  protected:
    void FormShow() override;
    void FormCloseQuery(bool& canClose) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void FormCreate();
    void Main_Tab_ControlChange();
    void Add_ButtonClick();
    void OptionsButtonClick();
    void Remove_ButtonClick();
    void Randomize_ButtonClick();
    void Randomize_All_ButtonClick();
    void Exit_ButtonClick();

    // Starts reading the picture that the first page previews, on a thread of its own, so that
    // it is read while the window is made; stretched there too once the preview's size is known.
    void ReadPreviewAhead();
    struct PictureAhead {
        QImage picture;
        // Empty when the preview does not stretch its picture.
        QImage stretched;
    };
    // The picture read ahead for the file, once; nothing when none was.
    std::optional<std::future<PictureAhead>> TakePreviewAhead(const std::string& path);
    Logo_sys& CurrentLogo() const;
    void ShowLogoName(std::string_view name);
    void FillDirList(const Logo_sys& slot);
    void ShowPreview(const std::string& path, std::optional<std::string_view> prefix);
    void RefreshPage();
    void RandomizeAndShow();
    // Tells the user in one box of the drives of the logo files that refuse writes now.
    void ShowWriteRefusals();
    // Installs the slots given a logo during the run; the text that names each one left as it
    // was, with its logo file and why, or nothing when every one was installed.
    std::optional<std::string> InstallChosenLogos();
    void OnClick(QAbstractButton* button, void (TZorvelin_Form::*handler)());

    struct PictureReadAhead;
    std::unique_ptr<PictureReadAhead> previewAhead_;
    std::unique_ptr<Ui::TZorvelin_Form> ui_;
    TZorvelin* logoSet_ = nullptr;
    bool refusalsShown_ = false;
};

// The main window object, which the program makes and runs.
extern TZorvelin_Form* Zorvelin_Form;
