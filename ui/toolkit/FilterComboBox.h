#pragma once

#include <string>
#include <vector>

#include <QComboBox>

#include "qt/PathString.h"

// The system's filter list: entries built from a filter text of pairs "shown text|mask" separated
// by bars, the first entry selected.
class TFilterComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString filter READ filter WRITE setFilter)

  public:
    explicit TFilterComboBox(QWidget* parent = nullptr);

    void SetFilter(const std::string& filter);
    // The selected entry's mask; with nothing selected the last entry is selected first, and
    // with no entries at all the mask is "*.*".
    std::string Mask();

    QString filter() const { return PathString(filter_); }
    void setFilter(const QString& filter) { SetFilter(PathBytes(filter)); }

  private:
    std::string filter_;
    std::vector<std::string> masks_;
};
