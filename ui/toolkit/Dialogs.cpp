#include "ui/toolkit/Dialogs.h"

#include <algorithm>
#include <deque>
#include <string_view>

#include <QMessageBox>
#include <QPushButton>

#include "platform/rtl/Application.h"
#include "platform/rtl/ErrorReport.h"
#include "qt/PathString.h"

namespace {

bool answering = false;
std::deque<int> answers;
std::vector<DialogAnswers::Shown> shown;

// Ties the caller's button to Qt's button and to the result handed back, so one table serves for
// building the box and for reading its answer.
struct ButtonKind {
    TMsgDlgBtn button;
    QMessageBox::StandardButton standard;
    TModalResult result;
};

// In the order in which a box lays its buttons out.
constexpr ButtonKind ButtonKinds[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

bool Has(std::initializer_list<TMsgDlgBtn> buttons, TMsgDlgBtn button) {
    return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
}

// The order of the preferred buttons decides, not that of the box. The fallback is returned
// without a look at whether the box has it.
TMsgDlgBtn FirstOf(std::initializer_list<TMsgDlgBtn> buttons,
                   std::initializer_list<TMsgDlgBtn> preferred, TMsgDlgBtn otherwise) {
    for (TMsgDlgBtn button : preferred) {
        if (Has(buttons, button))
            return button;
    }
    return otherwise;
}

// The search result is used without a check for the end, so every TMsgDlgBtn needs its row in
// ButtonKinds; a new button must be added there too.
const ButtonKind& KindOf(TMsgDlgBtn button) {
    return *std::find_if(std::begin(ButtonKinds), std::end(ButtonKinds),
                         [button](const ButtonKind& kind) { return kind.button == button; });
}

std::string Title() {
    return Application ? Application->Title : std::string();
}

// A box's text on standard error, a message a line of the box: its line breaks are the box's own,
// and every name in it was made printable where the text was made.
void ReportLines(std::string_view text) {
    std::size_t start = 0;
    do {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        platform::ReportError("zorvelin", line);
        start = end + 1;
    } while (start < text.size());
}

// Shows one box and waits for its answer, unless a test answers it in advance.
int ShowBox(QMessageBox::Icon icon, const std::string& caption, const std::string& text,
            std::initializer_list<TMsgDlgBtn> buttons, TMsgDlgBtn defaultButton,
            TMsgDlgBtn escapeButton) {
    if (DialogAnswers::Answering())
        return DialogAnswers::Take(caption, text, KindOf(escapeButton).result);
    // Once the program is ending (a termination signal: the user may have logged out), a box
    // would wait for nobody: its text goes to standard error and its Escape key answers.
    if (Application && Application->Terminated()) {
        ReportLines(text);
        return KindOf(escapeButton).result;
    }
    QMessageBox box(icon, PathString(caption), PathString(text));
    for (const ButtonKind& kind : ButtonKinds) {
        if (Has(buttons, kind.button))
            box.addButton(kind.standard);
    }
    box.setDefaultButton(KindOf(defaultButton).standard);
    box.setEscapeButton(box.button(KindOf(escapeButton).standard));
    const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const ButtonKind& kind : ButtonKinds) {
        if (kind.standard == answer)
            return kind.result;
    }
    return KindOf(escapeButton).result;
}

} // namespace

void ShowMessage(const std::string& text) {
    ShowBox(QMessageBox::NoIcon, Title(), text, {mbOK}, mbOK, mbOK);
}

// The help context is accepted but not used. For the buttons Yes and No the default is Yes, as OK
// is absent, and Escape answers No, as Cancel is absent.
int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int) {
    const TMsgDlgBtn defaultButton = FirstOf(buttons, {mbOK, mbYes}, mbRetry);
    const TMsgDlgBtn escapeButton = FirstOf(buttons, {mbCancel, mbNo}, mbOK);
    if (type == TMsgDlgType::mtInformation)
        return ShowBox(QMessageBox::Information, "Information", text, buttons, defaultButton,
                       escapeButton);
    return ShowBox(QMessageBox::Warning, "Warning", text, buttons, defaultButton, escapeButton);
}

void ShowErrorBox(const std::string& text) {
    ShowBox(QMessageBox::Critical, Title(), text, {mbOK}, mbOK, mbOK);
}

// Only the switch changes: answers still queued and boxes already recorded stay until they are
// taken.
void DialogAnswers::AnswerInAdvance(bool on) {
    answering = on;
}

bool DialogAnswers::Answering() {
    return answering;
}

void DialogAnswers::SetNextAnswer(int modalResult) {
    answers.push_back(modalResult);
}

// The exchange empties the record as it hands it over, so no box is reported twice.
std::vector<DialogAnswers::Shown> DialogAnswers::TakeShown() {
    return std::exchange(shown, {});
}

// The box is recorded even when no answer is queued. A queued answer is returned as it is, without
// a check that the box has such a button.
int DialogAnswers::Take(const std::string& caption, const std::string& text, int escapeResult) {
    shown.push_back({caption, text});
    if (answers.empty())
        return escapeResult;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}
