/*
 * Splits a filter text at its bars into shown texts and masks, and keeps masks_ parallel to the
 * entries so that the selected index finds its mask.
 */
#include "ui/toolkit/FilterComboBox.h"
#include "qt/PathString.h"

TFilterComboBox::TFilterComboBox(QWidget* parent) : QComboBox(parent) {}

void TFilterComboBox::SetFilter(const std::string& filter) {
    filter_ = filter;
    clear();
    masks_.clear();
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    parts.push_back(filter.substr(start));
    // "A|*.a|B" gives three parts; B has no mask and gets no entry.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        addItem(PathString(parts[i]));
        masks_.push_back(parts[i + 1]);
    }
    setCurrentIndex(count() > 0 ? 0 : -1);
}

std::string TFilterComboBox::Mask() {
    if (currentIndex() < 0 && count() > 0)
        setCurrentIndex(count() - 1);
    if (currentIndex() < 0)
        return "*.*";
    return masks_[static_cast<std::size_t>(currentIndex())];
}
