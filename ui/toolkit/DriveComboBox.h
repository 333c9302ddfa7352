#pragma once

#include <QComboBox>

class TDirectoryListBox;

// The system's drive list on our drives: the letters mapped in the machine's dosdevices/, in
// letter order, each with the name of the host directory behind it. Choosing a drive moves the
// linked directory list to that drive's current directory; the combo follows the list.
class TDriveComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    void SetDirList(TDirectoryListBox* dirList);
    char Drive() const;

  private:
    void Fill();
    void ShowDrive(char drive);
    void Choose(int index);

    TDirectoryListBox* dirList_ = nullptr;
};
