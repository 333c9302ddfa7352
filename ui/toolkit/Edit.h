#pragma once

#include <QLineEdit>

// The system's edit control. With autoSelect off, moving into it with the keyboard keeps the
// caret where it was instead of selecting the whole text, as a Windows edit without AutoSelect
// does; Qt's line edit always selects.
class TEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool autoSelect READ autoSelect WRITE setAutoSelect)

  public:
    explicit TEdit(QWidget* parent = nullptr);

    bool autoSelect() const { return autoSelect_; }
    void setAutoSelect(bool autoSelect) { autoSelect_ = autoSelect; }

  protected:
    void focusInEvent(QFocusEvent* event) override;

  private:
    bool autoSelect_ = true;
};
