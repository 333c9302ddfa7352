/*
 * Tracks the process's current application object, its request to end and its fallback error
 * output.
 */
#include "platform/Application.h"

#include <cstdio>

TApplication* Application = nullptr;

TApplication::~TApplication() {
    // Another object initialized later stays registered when this one goes.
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
    std::fprintf(stderr, "zorvelin: %s\n", error.what());
}
