/*
 * Defines the global application object and prints errors on standard error.
 */
#include "app/Application.h"

#include <cstdio>

TApplication Application;

void TApplication::ShowException(const std::exception& error) const {
    std::fprintf(stderr, "zorvelin: %s\n", error.what());
}
