#pragma once

#include <string>

#include "ui/toolkit/ListBox.h"

class QIcon;

class TFileListBox;

// The system's directory list on our drives: the open directory's ancestors from the drive root
// down, shown as open folders, then the open directory's subdirectories as closed folders in name
// order, each level indented. It starts at the process's current directory; opening a directory
// makes it the process's current directory, and a linked file list follows.
class TDirectoryListBox : public TListBox {
    Q_OBJECT

  public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    const std::string& Directory() const { return directory_; }
    // Makes the directory the process's current one and reads the current directory back. A
    // directory that cannot be opened raises platform::PlatformError; the list stays as it was.
    void SetDirectory(const std::string& directory);
    // Opens the highlighted entry.
    void OpenCurrent();
    // The drive letter of the open directory.
    char Drive() const;
    void SetFileList(TFileListBox* fileList);

  signals:
    void DirectoryChanged();

  private:
    void Fill();
    void AddRow(const QString& text, const std::string& path, int level, const QIcon& picture);

    std::string directory_;
    TFileListBox* fileList_ = nullptr;
};
