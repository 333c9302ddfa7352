#include "ui/toolkit/HelpWindow.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ui/toolkit/ZorvelinIcon.h"

namespace {

// The topics that the program opens by context number and by identifier, and the pages of the
// contents list.
struct Topic {
    int context;
    const char* identifier;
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
    contents_->setMaximumWidth(180);
    for (const auto& [title, page] : ContentsPages) {
        auto* row = new QListWidgetItem(title, contents_);
        row->setData(Qt::UserRole, QString(page));
    }
    browser_ = new QTextBrowser(this);
    browser_->setObjectName("Page");
    browser_->setSearchPaths({root_});
    auto* back = new QPushButton("&Back", this);
    auto* forward = new QPushButton("&Forward", this);
    back->setObjectName("Back");
    forward->setObjectName("Forward");
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    connect(contents_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* row) { Open(row->data(Qt::UserRole).toString()); });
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
    browser_->setSource(QUrl("qrc" + root_ + page));
}

QString THelpWindow::CurrentPage() const {
    return browser_->source().fileName();
}

bool THelpWindow::Show(const char* page) {
    if (!QFile::exists(root_ + page))
        return false;
    // A window shown beside a modal dialog takes input only when it is modal itself.
    hide();
    setWindowModality(QApplication::activeModalWidget() ? Qt::ApplicationModal : Qt::NonModal);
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
        if (identifier == topic.identifier)
            return Show(topic.page);
    }
    return false;
}
