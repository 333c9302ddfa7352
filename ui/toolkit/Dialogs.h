#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Message boxes as the program shows them, and the answers that tests give them in advance. Once
// the application terminates (a termination signal), no box waits for an answer: its text goes
// to standard error, and the answer is its Escape key's.

// The results of a modal box or dialog.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

enum class TMsgDlgType { mtWarning, mtInformation };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };

// A box with the application's title as its caption, the text and one OK button.
void ShowMessage(const std::string& text);

// A box with the caption "Warning" and the warning icon, or "Information" and the information
// icon, the text and the given buttons in the
// order Yes, No, OK, Cancel, Abort, Retry, Ignore. The default button is OK, else Yes, else
// Retry; Escape answers Cancel, else No, else OK. The result is the answering button's.
int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int helpContext);

// A box with the application's title as its caption and the error icon: the default report of
// an error in a windowed run.
void ShowErrorBox(const std::string& text);

// The test seam: while answering is on, no box and no modal dialog is shown. Each takes the next
// answer given in advance, or, when none is left, the answer of its Escape key, and is recorded.
class DialogAnswers {
  public:
    struct Shown {
        std::string caption;
        std::string text;
    };

    static void AnswerInAdvance(bool on = true);
    static bool Answering();
    static void SetNextAnswer(int modalResult);
    // Every box shown since the last call, oldest first.
    static std::vector<Shown> TakeShown();
    // The answer for a box or dialog about to be shown, which is recorded.
    static int Take(const std::string& caption, const std::string& text, int escapeResult);
};
