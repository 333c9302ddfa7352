#pragma once

#include <memory>

#include "engine/Zorvelin_Main.h"

// The process's one logo set and the start-up routine that builds it and, for a silent run,
// completes the whole job.

extern std::unique_ptr<TZorvelin> SharedLogoSet;

// Builds and loads the logo set, applies the command line and randomizes the marked slots.
// True: a window is to be shown. False: the silent run has installed the chosen files and
// released the logo set.
bool StartUp();

// Chooses a random candidate for every marked slot; a slot without candidates keeps its file.
void RandomizeMarked(TZorvelin& logoSet);

void GetLogoSet(TZorvelin*& logoSet);
