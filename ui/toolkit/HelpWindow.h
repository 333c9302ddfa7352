#pragma once

#include <string>

#include <QWidget>

class QListWidget;
class QTextBrowser;
class QUrl;

// The program's help viewer: the pages of a help file shipped in the program as resources under
// the file's name, with a list of contents that marks the page shown, Back and Forward. One window
// serves every request of the application; it stands beside the window that asked, not modal,
// so that a dialog and its help can both be used.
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
    void StandBeside(QWidget& opener);
    void MarkContentsRow(const QUrl& source);
    void Open(const QString& page);

    QString root_;
    QListWidget* contents_ = nullptr;
    QTextBrowser* browser_ = nullptr;
};
