/*
 * Reads the directory anew each time the mask, file type or directory is set, and collects the
 * matches of all masks before sorting and showing them. Later changes on the disk appear only
 * after another such call.
 */
#include "ui/toolkit/FileListBox.h"

#include <set>
#include <vector>

#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "qt/PathString.h"
#include "ui/toolkit/NameOrder.h"

namespace {

// The masks of a list such as "*.bmp;*.sys", without surrounding blanks; empty ones dropped.
std::vector<std::string> SplitMasks(const std::string& masks) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // For "*.bmp; *.sys" the ends are 5 and 12, giving "*.bmp" and "*.sys"; start is then 13, past
    // the size, and the loop stops.
    while (start <= masks.size()) {
        const std::size_t end = std::min(masks.find(';', start), masks.size());
        const std::size_t first = masks.find_first_not_of(' ', start);
        // A blank part has its first non-blank character beyond end or nowhere (npos), so it fails
        // this test.
        if (first < end)
            result.push_back(masks.substr(first, masks.find_last_not_of(' ', end - 1) + 1 - first));
        start = end + 1;
    }
    return result;
}

} // namespace

TFileListBox::TFileListBox(QWidget* parent) : TListBox(parent) {}

void TFileListBox::SetMask(const std::string& mask) {
    mask_ = mask;
    Fill();
}

void TFileListBox::SetFileType(TFileType fileType) {
    fileType_ = fileType;
    Fill();
}

void TFileListBox::SetDirectory(const std::string& directory) {
    directory_ = directory;
    Fill();
}

void TFileListBox::Fill() {
    clear();
    if (directory_.empty())
        return;
    int attributes = platform::faReadOnly | platform::faArchive;
    if (fileType_.testFlag(TFileTypeFlag::ftHidden))
        attributes |= platform::faHidden;
    if (fileType_.testFlag(TFileTypeFlag::ftSystem))
        attributes |= platform::faSysFile;
    // A drive root already ends with a backslash.
    const std::string prefix = directory_.ends_with('\\') ? directory_ : directory_ + '\\';
    // A set, because masks such as "*.bmp;*.*" can find the same file twice.
    std::set<std::string> found;
    for (const std::string& mask : SplitMasks(mask_)) {
        platform::FileSearch search;
        for (bool more = search.FindFirst(prefix + mask, attributes); more;
             more = search.FindNext())
            found.insert(search.Current().Name);
    }
    std::vector<std::string> names(found.begin(), found.end());
    SortNames(names);
    for (const std::string& name : names)
        addItem(PathString(name));
}
