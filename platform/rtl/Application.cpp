#include "platform/rtl/Application.h"

#include "platform/rtl/ErrorReport.h"

TApplication* Application = nullptr;

TApplication::~TApplication() {
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {
    Application = this;
}

void TApplication::Terminate() {
    terminated_ = true;
}

void TApplication::ShowException(const std::exception& error) {
    platform::ReportError("zorvelin", error.what());
}
