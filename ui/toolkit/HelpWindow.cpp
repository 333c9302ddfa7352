/*
 * Shows help pages from the program's resources beside a clickable list of contents. A request by
 * context number or identifier is looked up in Topics and ends in Show, which checks the page,
 * places the window and loads the page through Open. Whatever changes the page, be it a request, a
 * link or Back, the browser's sourceChanged signal marks the matching contents row. The page's
 * file name is the key that ties topics, contents rows and browser together.
 */
#include "ui/toolkit/HelpWindow.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/toolkit/BoldFace.h"
#include "ui/toolkit/ZorvelinIcon.h"

namespace {

// The topics that the program opens by context number and by identifier, and the pages of the
// contents list.
struct Topic {
    int context;
    const char* identifier;
    // A file name relative to root_, like the second column of ContentsPages.
    const char* page;
};
constexpr Topic Topics[] = {
    {1, "IDH_MAIN", "main.html"},
    {9, "IDH_OPTIONS", "options.html"},
};
constexpr const char* ContentsPages[][2] = {
    {"Contents", "contents.html"},
    {"The main window", "main.html"},
    {"Adding logo directories", "directories.html"},
    {"Options", "options.html"},
    {"Logo files", "logofiles.html"},
    {"Drives and the host", "drives.html"},
    {"Start-up and command line", "startup.html"},
};

} // namespace

THelpWindow::THelpWindow(const std::string& helpFile)
    : root_(":/" + QString::fromStdString(helpFile) + "/") {
    // The pages live in this static library, whose resource file nothing else refers to.
    Q_INIT_RESOURCE(help);
    setWindowTitle("Zorvelin Help");
    setWindowIcon(ZorvelinIcon());
    resize(640, 480);
    contents_ = new QListWidget(this);
    contents_->setObjectName("Contents");
    contents_->setAccessibleName("Contents");
    contents_->setMaximumWidth(180);
    for (const auto& [title, page] : ContentsPages) {
        auto* row = new QListWidgetItem(title, contents_);
        row->setData(Qt::UserRole, QString(page));
    }
    browser_ = new QTextBrowser(this);
    browser_->setObjectName("Page");
    browser_->setAccessibleName("Help topic");
    // Lets the browser find files that the pages name by relative path.
    browser_->setSearchPaths({root_});
    // Headings and bold words in a face that has a bold.
    browser_->document()->setDefaultStyleSheet(
        QString("h1, h2, h3, b, strong, th { font-family: \"%1\"; }")
            .arg(BoldFace(browser_->font())));
    auto* back = new QPushButton("&Back", this);
    auto* forward = new QPushButton("&Forward", this);
    back->setObjectName("Back");
    forward->setObjectName("Forward");
    // There is no history yet; the browser's availability signals switch both buttons from here
    // on.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    // Reacts to clicks and not to changes of the current row, because MarkContentsRow changes that
    // row itself and would load the page again.
    connect(contents_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* row) { Open(row->data(Qt::UserRole).toString()); });
    connect(browser_, &QTextBrowser::sourceChanged, this, &THelpWindow::MarkContentsRow);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addStretch();
    auto* pages = new QHBoxLayout;
    pages->addWidget(contents_);
    pages->addWidget(browser_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(pages);
}

void THelpWindow::Open(const QString& page) {
    // The root starts with ":/", the form that QFile takes, and "qrc" in front makes it a URL:
    // with a help file named "x", "main.html" becomes "qrc:/x/main.html".
    browser_->setSource(QUrl("qrc" + root_ + page));
}

QString THelpWindow::CurrentPage() const {
    return browser_->source().fileName();
}

void THelpWindow::MarkContentsRow(const QUrl& source) {
    // Stays -1 for a page outside the contents list, which leaves no row current.
    int shown = -1;
    for (int row = 0; row < contents_->count(); ++row) {
        if (contents_->item(row)->data(Qt::UserRole).toString() == source.fileName())
            shown = row;
    }
    contents_->setCurrentRow(shown);
}

void THelpWindow::StandBeside(QWidget& opener) {
    // Above the window that asked, so that a modal dialog leaves the help usable, and the dialog
    // stays usable too.
    hide();
    // Creates the native window; before that windowHandle() would be null on the first request.
    winId();
    windowHandle()->setTransientParent(opener.windowHandle());
    const QRect frame = opener.frameGeometry();
    const QRect screen = opener.screen()->availableGeometry();
    // Tries the opener's right side, then its left. On a screen from 0 to 1919, an opener at 1400
    // that is 400 wide gives x = 1800; a help window 640 wide would end at 2440, so it moves to
    // 1400 - 640 = 760. Where the left has too little room, it stops at the screen's edge and
    // covers part of the opener.
    QPoint at(frame.right() + 1, frame.top());
    if (at.x() + width() > screen.right())
        at.setX(std::max(screen.left(), frame.left() - width()));
    move(at);
}

bool THelpWindow::Show(const char* page) {
    // Checked first, so that a request for a missing page leaves the window and its current page
    // as they were.
    if (!QFile::exists(root_ + page))
        return false;
    // A modal dialog takes precedence over the active window as the opener.
    QWidget* opener = QApplication::activeModalWidget();
    if (!opener)
        opener = QApplication::activeWindow();
    // A request made from the help window itself leaves it where it stands.
    if (opener && opener != this)
        StandBeside(*opener);
    Open(page);
    show();
    raise();
    activateWindow();
    return true;
}

bool THelpWindow::ShowContext(int context) {
    for (const Topic& topic : Topics) {
        if (topic.context == context)
            return Show(topic.page);
    }
    return false;
}

bool THelpWindow::ShowTopic(const std::string& identifier) {
    for (const Topic& topic : Topics) {
        // The identifier must match exactly, including case.
        if (identifier == topic.identifier)
            return Show(topic.page);
    }
    return false;
}
