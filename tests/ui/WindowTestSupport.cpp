/*
 * Builds and tears down a complete run of the window program inside a test, and supplies two small
 * helpers for logo pictures and list rows. The constructor sets the command line and the answers
 * to boxes before it starts the application, so that no box waits for a user. The destructor
 * clears the globals that the next run in the same process would otherwise inherit.
 */
#include "WindowTestSupport.h"

#include <fstream>

#include <QListWidget>

#include "engine/Zorvelin_Shared.h"
#include "platform/Runtime.h"
#include "tools/LogoBitmap.h"
#include "ui/forms/Zorvelin_Form.h"
#include "ui/toolkit/Dialogs.h"
#include "ui/toolkit/WindowApplication.h"

namespace testing_support {

QStringList ListRows(const QListWidget& list) {
    QStringList rows;
    for (int i = 0; i < list.count(); ++i)
        rows << list.item(i)->text();
    return rows;
}

void WriteLogo(const TempMachine& machine, std::string_view relative, std::string_view label,
               int hue) {
    const std::vector<std::uint8_t> bytes =
        tools::BuildLogoBitmap({std::string(label), hue % tools::HueCount});
    const std::filesystem::path file = machine.onC(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

WindowRun::WindowRun(const std::vector<std::string>& arguments)
    : application_(std::make_unique<TWindowApplication>()) {
    std::vector<const char*> argv{"zorvelin"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
    DialogAnswers::AnswerInAdvance();
    application_->Initialize();
    application_->Title = "Zorvelin v0.2";
    application_->HelpFile = "Zorvelin.hlp";
    // When StartUp returns false no form is created here, so form() must not be called.
    if (StartUp())
        application_->CreateForm(Zorvelin_Form);
    if (Zorvelin_Form)
        Zorvelin_Form->show();
}

WindowRun::~WindowRun() {
    application_.reset();
    Zorvelin_Form = nullptr;
    SharedLogoSet.reset();
    // Drops the record of boxes the test did not read, so the next test does not count them.
    DialogAnswers::TakeShown();
}

TZorvelin_Form& WindowRun::form() {
    return *Zorvelin_Form;
}

} // namespace testing_support
