/*
 * Drives the directory chooser with simulated clicks and keys and checks what it leaves in the
 * caller's buffer and in the current directory. For each test init builds a temporary machine,
 * makes C:\WINDOWS current and starts the program. A test then calls Open, Highlight and Leave in
 * that order and compares Result. Open fills the buffer with a marker character first, so bytes
 * the dialog never wrote can be told from an empty result.
 */
#include <cstring>
#include <filesystem>
#include <optional>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "WindowTestSupport.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "qt/PathString.h"
#include "ui/forms/ChooseDirDlg.h"
#include "ui/toolkit/Dialogs.h"

namespace fs = std::filesystem;
using testing_support::TempMachine;
using testing_support::WindowRun;

namespace {

// Room for the longest path the tests use, 259 characters, and its closing zero.
constexpr std::size_t Capacity = 260;
// No expected path contains this character. Finding it at the front of the buffer means that
// nothing was written, not even an empty string.
constexpr char Untouched = '#';

enum class WayOut { OkButton, CancelButton, EnterKey, EscapeKey, CloseBox };

} // namespace

class ChooseDirDlgTest : public QObject {
    Q_OBJECT

  private:
    // The dialog is declared last, so it is destroyed first even without cleanup.
    std::optional<TempMachine> machine;
    std::optional<WindowRun> run;
    std::optional<TChooseDirDlg> dialog;
    // The result buffer with room behind it, so that a write past its end shows.
    char buffer[Capacity + 16];

    // The whole array is marked, including the 16 bytes behind the capacity that the dialog is
    // told about.
    void Open(std::size_t capacity = Capacity) {
        std::memset(buffer, Untouched, sizeof buffer);
        dialog.emplace();
        dialog->SetResultBuffer(buffer, capacity);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(&*dialog));
    }
    QListWidget* Directories() { return dialog->findChild<QListWidget*>("DirectoryListBox1"); }
    // Exactly one row must match. The entry is only made current here, not opened; opening it is
    // left to the way out under test.
    void Highlight(const QString& name) {
        const auto rows = Directories()->findItems(name, Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        Directories()->setCurrentItem(rows.front());
    }
    // The keys go to the directory list, not to the dialog itself, so they also show that the list
    // lets Enter and Escape through.
    void Leave(WayOut way) {
        switch (way) {
        case WayOut::OkButton:
            QTest::mouseClick(dialog->findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
            break;
        case WayOut::CancelButton:
            QTest::mouseClick(dialog->findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
            break;
        case WayOut::EnterKey:
            QTest::keyClick(Directories(), Qt::Key_Return);
            break;
        case WayOut::EscapeKey:
            QTest::keyClick(Directories(), Qt::Key_Escape);
            break;
        case WayOut::CloseBox:
            dialog->close();
            break;
        }
    }
    // The search for the zero stops at the end of the array: a buffer left unterminated gives all
    // 276 characters instead of reading on. Latin-1 turns each byte into one character.
    QString Result() {
        return QString::fromLatin1(buffer, static_cast<int>(strnlen(buffer, sizeof buffer)));
    }

  private slots:
    // The directories have to exist before one of them can be made current.
    void init() {
        machine.emplace();
        for (const char* dir : {"WINDOWS/Fonts", "LOGOS"})
            machine->makeDir(dir);
        QVERIFY(platform::SetCurrentDir("C:\\WINDOWS"));
        run.emplace(std::vector<std::string>{});
    }
    // Taken down in reverse order, so the dialog goes while the program and its drives still
    // exist.
    void cleanup() {
        dialog.reset();
        run.reset();
        machine.reset();
    }

    // All five ways out make the highlighted entry the current directory, but only OK and Enter
    // return its path. The others return an empty string, so Escape on the root gives "" and still
    // moves to C:\.
    void everyWayOutOpensTheHighlightedEntry_data() {
        QTest::addColumn<WayOut>("way");
        QTest::addColumn<QString>("highlighted");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("current");
        QTest::newRow("OK, only highlighted") << WayOut::OkButton << "Fonts"
                                              << "C:\\WINDOWS\\Fonts"
                                              << "C:\\WINDOWS\\Fonts";
        QTest::newRow("Enter") << WayOut::EnterKey << "Fonts"
                               << "C:\\WINDOWS\\Fonts"
                               << "C:\\WINDOWS\\Fonts";
        QTest::newRow("OK on the drive root") << WayOut::OkButton << "C:\\"
                                              << "C:\\"
                                              << "C:\\";
        QTest::newRow("Cancel") << WayOut::CancelButton << "Fonts"
                                << ""
                                << "C:\\WINDOWS\\Fonts";
        QTest::newRow("Escape") << WayOut::EscapeKey << "C:\\"
                                << ""
                                << "C:\\";
        QTest::newRow("close box") << WayOut::CloseBox << "Fonts"
                                   << ""
                                   << "C:\\WINDOWS\\Fonts";
    }
    void everyWayOutOpensTheHighlightedEntry() {
        QFETCH(WayOut, way);
        QFETCH(QString, highlighted);
        QFETCH(QString, result);
        QFETCH(QString, current);
        Open();
        Highlight(highlighted);
        Leave(way);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(Result(), result);
        QCOMPARE(QString::fromStdString(platform::GetCurrentDir()), current);
        QCOMPARE(buffer[Capacity], Untouched);
    }

    // "C:\WINDOWS\Fonts" has 16 characters and needs 17 bytes with its zero. At 16 the result is
    // emptied, not cut short, and a capacity of 1 holds just the zero.
    void aResultThatDoesNotFitComesBackEmpty_data() {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QString>("result");
        QTest::newRow("fits with its zero") << 17 << "C:\\WINDOWS\\Fonts";
        QTest::newRow("one short") << 16 << "";
        QTest::newRow("no room at all") << 1 << "";
    }
    void aResultThatDoesNotFitComesBackEmpty() {
        QFETCH(int, capacity);
        QFETCH(QString, result);
        Open(static_cast<std::size_t>(capacity));
        Highlight("Fonts");
        Leave(WayOut::OkButton);
        QCOMPARE(Result(), result);
        // The first byte behind the stated capacity, which lies inside the array and so would show
        // an overrun.
        QCOMPARE(buffer[capacity], Untouched);
    }

    void theLongestDirectoryFitsTheBuffer() {
        // C:\ and four names of 50 characters, then one that brings the path to 259 characters.
        std::string relative;
        // Each round adds 51 characters with its separator, so the full path has 3 + 4 * 51 + 52 =
        // 259.
        for (int i = 0; i < 4; ++i)
            relative += std::string(50, char('a' + i)) + '/';
        relative += std::string(52, 'e');
        machine->makeDir(relative);
        std::string longest = "C:\\" + relative;
        std::replace(longest.begin(), longest.end(), '/', '\\');
        QCOMPARE(longest.size(), platform::MaxPath - 1);
        // The parent, the first 206 characters, becomes current so that the last name has a row of
        // its own to highlight.
        QVERIFY(platform::SetCurrentDir(longest.substr(0, longest.rfind('\\'))));
        Open();
        Highlight(QString(52, 'e'));
        Leave(WayOut::OkButton);
        QCOMPARE(Result(), QString::fromStdString(longest));
        QCOMPARE(buffer[Capacity], Untouched);
    }

    // A host name that is not UTF-8 (here Latin-1) comes back as its own bytes.
    void aDirectoryWhoseNameIsNotUtf8IsChosenAsItsBytes() {
        const std::string name = "caf\xe9";
        machine->makeDir("WINDOWS/" + name);
        Open();
        // PathString gives the text under which the list shows these bytes; the result is compared
        // as raw bytes further down.
        Highlight(PathString(name));
        Leave(WayOut::OkButton);
        QCOMPARE(std::string(buffer), "C:\\WINDOWS\\" + name);
        QCOMPARE(buffer[Capacity], Untouched);
    }

    void aHighlightedEntryThatVanishedKeepsTheChooserOpen() {
        Open();
        Highlight("Fonts");
        // Removed behind the dialog's back, after the list was filled, so the row is still there
        // to be chosen.
        fs::remove(machine->onC("WINDOWS/Fonts"));
        // Empties the record, so that the count below covers only what OK shows.
        DialogAnswers::TakeShown();
        Leave(WayOut::OkButton);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->ModalResult(), int(mrNone));
        // A refused way out writes nothing at all. The buffer is first written when Cancel
        // succeeds on the root below.
        QCOMPARE(buffer[0], Untouched);
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t(1));
        QVERIFY(shown.front().text.find("C:\\WINDOWS\\Fonts") != std::string::npos);
        Highlight("C:\\");
        Leave(WayOut::CancelButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(Result(), "");
    }

    // mylogo.bmp is left out although it is an ordinary bitmap, as are the files with the hidden
    // and system attributes. The expected order ignores case: by byte value LOGOW.SYS would come
    // before logos.bmp.
    void onlyOrdinaryLogoFilesAreListed() {
        for (const char* file : {"WINDOWS/LOGOW.SYS", "WINDOWS/logos.bmp", "WINDOWS/mylogo.bmp",
                                 "WINDOWS/logo.hid", "WINDOWS/logo.sy_"})
            machine->makeFile(file, 10);
        QVERIFY(platform::FileSetAttr("C:\\WINDOWS\\logo.hid", platform::faHidden));
        QVERIFY(platform::FileSetAttr("C:\\WINDOWS\\logo.sy_", platform::faSysFile));
        Open();
        QCOMPARE(testing_support::ListRows(*dialog->findChild<QListWidget*>("FileListBox1")),
                 QStringList({"logos.bmp", "LOGOW.SYS"}));
    }
};

QTEST_MAIN(ChooseDirDlgTest)
#include "ChooseDirDlgTest.moc"
