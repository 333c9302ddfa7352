#pragma once

#include <string>

#include <QFlags>

#include "qt/PathString.h"
#include "ui/toolkit/ListBox.h"

// The kinds of file that a file list shows beside read-only, archive and ordinary files.
enum class TFileTypeFlag { ftHidden = 0x02, ftSystem = 0x04 };
Q_DECLARE_FLAGS(TFileType, TFileTypeFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFileType)

// The system's file list on our drives: the files of its directory whose names match any of its
// masks (separated by semicolons), in name order. Hidden and system files are shown only when
// its file type asks for them; directories never are.
class TFileListBox : public TListBox {
    Q_OBJECT
    Q_PROPERTY(QString mask READ mask WRITE setMask)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden)
    Q_PROPERTY(bool showSystem READ showSystem WRITE setShowSystem)

  public:
    explicit TFileListBox(QWidget* parent = nullptr);

    const std::string& Mask() const { return mask_; }
    void SetMask(const std::string& mask);
    TFileType FileType() const { return fileType_; }
    void SetFileType(TFileType fileType);
    const std::string& Directory() const { return directory_; }
    void SetDirectory(const std::string& directory);

    QString mask() const { return PathString(mask_); }
    void setMask(const QString& mask) { SetMask(PathBytes(mask)); }
    bool showHidden() const { return fileType_.testFlag(TFileTypeFlag::ftHidden); }
    void setShowHidden(bool on) { SetFileType(fileType_.setFlag(TFileTypeFlag::ftHidden, on)); }
    bool showSystem() const { return fileType_.testFlag(TFileTypeFlag::ftSystem); }
    void setShowSystem(bool on) { SetFileType(fileType_.setFlag(TFileTypeFlag::ftSystem, on)); }

  private:
    void Fill();

    std::string mask_ = "*.*";
    TFileType fileType_;
    std::string directory_;
};
