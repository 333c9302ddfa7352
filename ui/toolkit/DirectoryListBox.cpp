/*
 * Shows the current directory as an indented tree: the drive root, each directory on the way down,
 * then the subdirectories of the open one. Each row carries its full path and its level, which the
 * delegate turns into an indent. A double click passes the row's path to SetDirectory, which
 * changes the process's current directory, rebuilds the rows, updates the attached file list and
 * then emits DirectoryChanged.
 */
#include "ui/toolkit/DirectoryListBox.h"

#include <vector>

#include <QApplication>
#include <QStyle>
#include <QStyledItemDelegate>

#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "qt/PathString.h"
#include "ui/toolkit/FileListBox.h"
#include "ui/toolkit/NameOrder.h"
#include "ui/toolkit/WindowApplication.h"

namespace {

constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;
constexpr int IndentPerLevel = 8;

// Rows of the list's fixed height, shifted right by their level in the tree.
class TreeRowDelegate : public QStyledItemDelegate {
  public:
    explicit TreeRowDelegate(const TListBox& list) : QStyledItemDelegate(nullptr), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The width grows by the same indent that paint applies, so a row at level 3 asks for 24
        // pixels more and its text still fits.
        const int indent = index.data(LevelRole).toInt() * IndentPerLevel;
        return {QStyledItemDelegate::sizeHint(option, index).width() + indent, list_.itemHeight()};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        shifted.rect.setLeft(option.rect.left() + index.data(LevelRole).toInt() * IndentPerLevel);
        QStyledItemDelegate::paint(painter, shifted, index);
    }

  private:
    const TListBox& list_;
};

// A drive root already ends in a backslash, so "C:\" and "A" give "C:\A", while "C:\A" and "B"
// need one put between them.
std::string Joined(const std::string& directory, const std::string& name) {
    return directory.ends_with('\\') ? directory + name : directory + '\\' + name;
}

// The subdirectories of a directory, in name order: one pass of the directory search.
std::vector<std::string> Subdirectories(const std::string& directory) {
    std::vector<std::string> names;
    platform::FileSearch search;
    for (bool found = search.FindFirst(Joined(directory, "*.*"), platform::faDirectory); found;
         found = search.FindNext()) {
        const platform::SearchRec& entry = search.Current();
        if ((entry.Attr & platform::faDirectory) && entry.Name != "." && entry.Name != "..")
            names.push_back(entry.Name);
    }
    SortNames(names);
    return names;
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : TListBox(parent) {
    auto* delegate = new TreeRowDelegate(*this);
    // The list owns the delegate, which holds a reference to it.
    delegate->setParent(this);
    setItemDelegate(delegate);
    setItemHeight(16);
    directory_ = platform::GetCurrentDir();
    Fill();
    // Exceptions must not pass through Qt's signal delivery, so a directory that cannot be opened
    // is reported here.
    connect(this, &QListWidget::itemDoubleClicked, this, [this] {
        try {
            OpenCurrent();
        } catch (const std::exception& error) {
            TWindowApplication::Instance().HandleException(error);
        }
    });
}

// A failed change throws before the stored directory or the rows are touched. On success the path
// is read back from the platform, and the file list follows before the signal, so handlers find
// both lists up to date.
void TDirectoryListBox::SetDirectory(const std::string& directory) {
    if (!platform::SetCurrentDir(directory))
        throw platform::PlatformError("Cannot open the directory " + directory +
                                      ": it does not exist or is not a directory.");
    directory_ = platform::GetCurrentDir();
    Fill();
    if (fileList_)
        fileList_->SetDirectory(directory_);
    emit DirectoryChanged();
}

void TDirectoryListBox::OpenCurrent() {
    // The path is copied out of the row first, because Fill deletes every row.
    if (QListWidgetItem* row = currentItem())
        SetDirectory(PathBytes(row->data(PathRole).toString()));
}

char TDirectoryListBox::Drive() const {
    return directory_.empty() ? 'C' : directory_.front();
}

void TDirectoryListBox::SetFileList(TFileListBox* fileList) {
    fileList_ = fileList;
    if (fileList_)
        fileList_->SetDirectory(directory_);
}

void TDirectoryListBox::AddRow(const QString& text, const std::string& path, int level,
                               const QIcon& picture) {
    auto* row = new QListWidgetItem(picture, text);
    row->setData(PathRole, PathString(path));
    row->setData(LevelRole, level);
    addItem(row);
}

// For "C:\A\B" the rows are "C:\" at level 0, "A" at 1, "B" at 2 and the subdirectories of B at 3.
void TDirectoryListBox::Fill() {
    clear();
    // One picture for all rows of a kind: a directory may have many thousand subdirectories.
    QStyle* style = QApplication::style();
    const QIcon open = style->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style->standardIcon(QStyle::SP_DirClosedIcon);
    // The drive root keeps its backslash ("C:\"); each ancestor below it is one name.
    std::string path = directory_.substr(0, 3);
    AddRow(PathString(path), path, 0, open);
    int level = 1;
    for (std::size_t start = 3; start < directory_.size(); ++level) {
        // The last name has no backslash after it, so the end of the string bounds it.
        const std::size_t end = std::min(directory_.find('\\', start), directory_.size());
        const std::string name = directory_.substr(start, end - start);
        path = Joined(path, name);
        AddRow(PathString(name), path, level, open);
        start = end + 1;
    }
    // Taken before the subdirectories are added, this is the row of the open directory itself,
    // which becomes the selected one.
    const int openRow = count() - 1;
    for (const std::string& name : Subdirectories(directory_))
        AddRow(PathString(name), Joined(directory_, name), level, closed);
    setCurrentRow(openRow);
}
