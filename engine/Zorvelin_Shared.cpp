/*
 * Runs start-up on one shared logo set: a silent run installs its random picks and terminates, an
 * interactive one keeps the set for later callers.
 */
#include "engine/Zorvelin_Shared.h"

#include "platform/rtl/Application.h"

std::unique_ptr<TZorvelin> SharedLogoSet;

bool StartUp() {
    SharedLogoSet = std::make_unique<TZorvelin>();
    SharedLogoSet->Init();
    SharedLogoSet->ParseCommandLine();
    // The silent run's status says whether it could do its job, whichever file the choice takes.
    if (!SharedLogoSet->Interactive)
        SharedLogoSet->RequireUsableVolumes();
    RandomizeMarked(*SharedLogoSet);
    if (SharedLogoSet->Interactive)
        return true;

    SharedLogoSet->InstallMarked();
    SharedLogoSet->FreeLists();
    SharedLogoSet.reset();
    Application->Terminate();
    return false;
}

void RandomizeMarked(TZorvelin& logoSet) {
    for (Logo_sys* slot : logoSet.LogoRefs) {
        if (slot->Marked)
            logoSet.ChooseRandom(*slot);
    }
}

// Lends the pointer without ownership; it is null before StartUp and again after a silent run,
// which destroys the set.
void GetLogoSet(TZorvelin*& logoSet) {
    logoSet = SharedLogoSet.get();
}
