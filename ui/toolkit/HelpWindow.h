#pragma once

#include <string>

#include <QWidget>

class QListWidget;
class QTextBrowser;

// The program's help viewer: the pages of a help file shipped in the program as resources under
// the file's name, with a list of contents, Back and Forward. One window serves every request of
// the application; it is modal while a modal dialog is open, so that it can be read and closed
// from there.
class THelpWindow : public QWidget {
    Q_OBJECT

  public:
    explicit THelpWindow(const std::string& helpFile);

    // Opens the topic of a context number; false when the help file has none for it.
    bool ShowContext(int context);
    // Opens a topic by its identifier; false when the help file has no such topic.
    bool ShowTopic(const std::string& identifier);
    // The file name of the page shown.
    QString CurrentPage() const;

  private:
    bool Show(const char* page);
    void Open(const QString& page);

    QString root_;
    QListWidget* contents_ = nullptr;
    QTextBrowser* browser_ = nullptr;
};
