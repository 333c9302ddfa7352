/*
 * Checks how the toolkit shows messages, errors and modal forms, and how a run starts and ends,
 * with Qt Test driving a new application object for each test. Dialogs are tested in two ways: a
 * real message box is read and answered by a key from a timer, or answers are set in advance and
 * the boxes that would have appeared are collected as records. Errors meant for the console are
 * caught by pointing standard error at a temporary file for one call. The command line, the dialog
 * mode and the shared logo set outlive a single test, so setup and teardown put them back.
 */
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/MainRoutine.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/error/PlatformError.h"
#include "platform/rtl/Runtime.h"
#include "support/TempMachine.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/Form.h"
#include "ui/toolkit/Meanwhile.h"
#include "ui/toolkit/WindowApplication.h"

namespace {

using namespace std::string_literals;

void SetArguments(const QStringList& arguments) {
    std::vector<std::string> texts{"zorvelin"};
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    // Pointers are taken only once the list of texts is complete: a growing vector moves its
    // strings, which would leave earlier pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& text : texts)
        argv.push_back(text.c_str());
    platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
}

// What a function writes to standard error.
template <class Function> std::string StandardError(Function function) {
    // Text still buffered from before belongs to the real standard error, so it is pushed out
    // before the switch.
    std::fflush(stderr);
    // This must be a writable array, because mkstemp replaces the X characters in place; the
    // result is the path read and unlinked below.
    char name[] = "/tmp/zorvelin-stderr-XXXXXX";
    const int file = mkstemp(name);
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    function();
    // Flushing again before the descriptor is restored keeps the function's last output in the
    // file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    const std::string text = testing_support::ReadHostFile(name);
    unlink(name);
    return text;
}

// What a real message box shows, read while it waits for its answer.
struct BoxLook {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Labels in the order the box lists them, with the ampersand that marks a shortcut key left
    // in.
    QStringList buttons;
    QString defaultButton;
};

// Reads the box that is about to wait for an answer, then answers it with a key.
void ReadBoxAndPress(BoxLook& look, Qt::Key key) {
    // Call this before opening the box. The zero timer fires only when an event loop next runs,
    // which is the box's own loop while it blocks its caller. The look is held by reference and
    // must live until then.
    QTimer::singleShot(0, [&look, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        look.caption = box->windowTitle();
        look.text = box->text();
        look.icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            look.buttons << button->text();
        look.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // The key comes last because it closes the box, and everything must be read while it is
        // still open.
        QTest::keyClick(box, key);
    });
}

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

  private:
    // Declared before the application so that it is destroyed after it, the same order that
    // cleanup follows.
    std::optional<testing_support::TempMachine> machine;
    std::optional<TWindowApplication> application;

  private slots:
    // Qt Test calls this before each test function and each data row. Dialogs start out as real
    // boxes; a test that wants recorded ones switches them over itself.
    void init() {
        machine.emplace();
        application.emplace();
        application->Initialize();
        application->Title = "Zorvelin v0.2";
        SetArguments({});
        DialogAnswers::AnswerInAdvance(false);
    }
    void cleanup() {
        DialogAnswers::AnswerInAdvance(false);
        // Drops records a test left uncollected, so that the counts in the next test start from
        // zero.
        DialogAnswers::TakeShown();
        application.reset();
        SharedLogoSet.reset();
        machine.reset();
    }

    // Escape gives No although Yes is the default button, so the answer cannot have come from the
    // default.
    void aWarningBoxShowsItsButtonsAndEscapeAnswersNo() {
        BoxLook look;
        ReadBoxAndPress(look, Qt::Key_Escape);
        const int answer = MessageDlg("Sure?", TMsgDlgType::mtWarning, {mbYes, mbNo}, 0);
        QCOMPARE(answer, int(mrNo));
        QCOMPARE(look.caption, QString("Warning"));
        QCOMPARE(look.text, QString("Sure?"));
        QCOMPARE(look.icon, QMessageBox::Warning);
        QCOMPARE(look.buttons, (QStringList{"&Yes", "&No"}));
        QCOMPARE(look.defaultButton, QString("&Yes"));
    }

    void aWarningBoxTakesItsDefaultButtonOnEnter() {
        BoxLook look;
        ReadBoxAndPress(look, Qt::Key_Return);
        QCOMPARE(MessageDlg("Sure?", TMsgDlgType::mtWarning, {mbYes, mbNo}, 0), int(mrYes));
    }

    void aMessageCarriesTheApplicationsTitleAndOneButton() {
        BoxLook look;
        ReadBoxAndPress(look, Qt::Key_Escape);
        ShowMessage("Done.");
        QCOMPARE(look.caption, QString("Zorvelin v0.2"));
        QCOMPARE(look.text, QString("Done."));
        QCOMPARE(look.icon, QMessageBox::NoIcon);
        QCOMPARE(look.buttons, QStringList{"OK"});
    }

    // One answer serves one dialog: the first box takes mrYes, the second finds nothing set and
    // falls back to mrNo, and the form takes the mrOk set just before it. Boxes and modal forms
    // share one list of records, hence three entries.
    void answersGivenInAdvanceAreTakenInOrder() {
        DialogAnswers::AnswerInAdvance();
        DialogAnswers::SetNextAnswer(mrYes);
        QCOMPARE(MessageDlg("First?", TMsgDlgType::mtWarning, {mbYes, mbNo}, 0), int(mrYes));
        QCOMPARE(MessageDlg("Second?", TMsgDlgType::mtWarning, {mbYes, mbNo}, 0), int(mrNo));
        TForm dialog;
        dialog.setWindowTitle("Options");
        DialogAnswers::SetNextAnswer(mrOk);
        QCOMPARE(dialog.ShowModal(), int(mrOk));
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t{3});
        QCOMPARE(shown[0].caption, std::string("Warning"));
        QCOMPARE(shown[1].text, std::string("Second?"));
        QCOMPARE(shown[2].caption, std::string("Options"));
    }

    void aModalRunEndsWithTheResultItWasGiven() {
        TForm dialog;
        // Queued before ShowModal, which blocks; the timer then runs inside the modal loop, where
        // the form is already visible.
        QTimer::singleShot(0, &dialog, [&dialog] {
            QVERIFY(dialog.isVisible());
            dialog.SetModalResult(mrOk);
        });
        QCOMPARE(dialog.ShowModal(), int(mrOk));
        QVERIFY(!dialog.isVisible());
    }

    // With no form created, both rows expect the line on standard error; only the run without -n
    // expects a box as well.
    void anErrorBeforeAnyWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("box");
        QTest::newRow("windowed run") << QStringList{"-l"} << true;
        QTest::newRow("silent run") << QStringList{"-n"} << false;
    }
    void anErrorBeforeAnyWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, box);
        SetArguments(arguments);
        // As the window program does: the engine reads the switches, the toolkit is told.
        application->SilentRun = IsSilentRun();
        DialogAnswers::AnswerInAdvance();
        const std::string errors = StandardError(
            [&] { application->ShowException(platform::PlatformError("no settings")); });
        QCOMPARE(errors, std::string("zorvelin: no settings\n"));
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t(box ? 1 : 0));
        if (box) {
            QCOMPARE(shown[0].caption, std::string("Zorvelin v0.2"));
            QCOMPARE(shown[0].text, std::string("no settings"));
        }
    }

    // A name in an error holds control characters and a NUL: the box shows the text that
    // standard error gets, escaped and whole, before any window and after.
    void anErrorNamingAHostileFileIsShownEscapedAndWhole() {
        // The s suffix keeps the whole literal, since a plain C string would end at the NUL. Each
        // control character becomes \x and two hex digits, so NUL turns into \x00 and carriage
        // return into \x0d, while the path's own backslash stays single.
        const std::string hostile = "C:\\\x1b]0;t\x07\x1b[2J\0x\r.bmp: gone"s;
        const std::string shown = "C:\\\\x1b]0;t\\x07\\x1b[2J\\x00x\\x0d.bmp: gone";
        SetArguments({"-l"});
        DialogAnswers::AnswerInAdvance();
        const std::string errors =
            StandardError([&] { application->ShowException(platform::PlatformError(hostile)); });
        QCOMPARE(errors, "zorvelin: " + shown + "\n");
        TForm* form = nullptr;
        application->CreateForm(form);
        // An error that is no platform failure is shown by the same rule.
        application->HandleException(std::runtime_error("C:\\\x1b[2J.bmp: gone"));
        const auto boxes = DialogAnswers::TakeShown();
        QCOMPARE(boxes.size(), std::size_t{2});
        QCOMPARE(boxes[0].text, shown);
        QCOMPARE(boxes[1].text, std::string("C:\\\\x1b[2J.bmp: gone"));
    }

    // Once the program is ending no box waits: each line of its text goes to standard error.
    void aBoxOnceTheProgramEndsWritesItsLinesToStandardError() {
        application->Terminate();
        int answer = mrNone;
        const std::string errors = StandardError([&] {
            // The carriage return and line feed split the text into two lines, each with its own
            // prefix. The \x1b here is already escaped text and passes through unchanged.
            answer = MessageDlg("Could not find the file: C:\\\\x1b[2J\r\nAccept suspect value ?",
                                TMsgDlgType::mtWarning, {mbYes, mbNo}, 0);
        });
        QCOMPARE(answer, int(mrNo));
        QCOMPARE(errors, std::string("zorvelin: Could not find the file: C:\\\\x1b[2J\n"
                                     "zorvelin: Accept suspect value ?\n"));
    }

    // Once a form exists the box replaces the console line, unlike an error raised before any
    // window.
    void anErrorInAWindowedRunGoesToABoxOnly() {
        TForm* form = nullptr;
        application->CreateForm(form);
        DialogAnswers::AnswerInAdvance();
        const std::string errors = StandardError([&] {
            application->HandleException(platform::PlatformError("Bitmap image is not valid"));
        });
        QCOMPARE(errors, std::string());
        const auto shown = DialogAnswers::TakeShown();
        QCOMPARE(shown.size(), std::size_t{1});
        QCOMPARE(shown[0].text, std::string("Bitmap image is not valid"));
    }

    void theFirstFormCreatedIsTheMainForm() {
        TForm* first = nullptr;
        TForm* second = nullptr;
        application->CreateForm(first);
        application->CreateForm(second);
        QCOMPARE(application->MainForm(), first);
    }

    // The first Run has no main form; the second has one but follows Terminate, so it returns
    // without showing it.
    void runReturnsAtOnceWithoutAMainFormOrAfterTerminate() {
        application->Run();
        TForm* form = nullptr;
        application->CreateForm(form);
        application->Terminate();
        application->Run();
        QVERIFY(!form->isVisible());
    }

    void aSilentRunAsksTheApplicationToEnd() {
        SetArguments({"-n"});
        QVERIFY(!StartUp());
        QVERIFY(application->Terminated());
        QVERIFY(!SharedLogoSet);
    }

    // Start-up work on a thread of its own runs beside its creator, not in turns with it: the
    // thread leaves the one processor it started on, and may take any other.
    void workMeanwhileLeavesTheProcessorItStartedOn() {
        cpu_set_t allowed;
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        // With a single allowed processor the worker would have nowhere else to go.
        if (CPU_COUNT(&allowed) < 2)
            QSKIP("the process may run on one processor only");
        cpu_set_t worker;
        CPU_ZERO(&worker);
        int running = -1;
        // The lambda writes to locals of this test, so the join must finish before they are read
        // or go out of scope.
        Meanwhile([&] {
            pthread_getaffinity_np(pthread_self(), sizeof worker, &worker);
            running = sched_getcpu();
        }).join();
        cpu_set_t common;
        CPU_AND(&common, &worker, &allowed);
        // With 8 processors allowed, the worker's mask must hold 7. The next check compares the
        // overlap with that mask, proving that all 7 come from the allowed set.
        QCOMPARE(CPU_COUNT(&worker), CPU_COUNT(&allowed) - 1);
        QCOMPARE(CPU_COUNT(&common), CPU_COUNT(&worker));
        // The range test comes first because sched_getcpu returns -1 on failure, which is no valid
        // index into the set.
        QVERIFY(running >= 0 && CPU_ISSET(running, &worker));
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
