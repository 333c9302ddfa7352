#include "engine/Zorvelin_Main.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Originals.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/Runtime.h"
#include "platform/volume/DriveVolumes.h"

namespace {

// Throws the refusal a volume gives, when it gives one; a path on no drive has nothing to judge.
void Require(std::string_view path, std::optional<std::string> (platform::Volume::*refusal)()) {
    platform::Volume* volume = platform::VolumeOfPath(path);
    if (!volume)
        return;
    if (const std::optional<std::string> reason = (volume->*refusal)())
        throw platform::PlatformError(*reason);
}

} // namespace

bool TZorvelin::InstallLogo(const Logo_sys& slot) {
    return InstallSlot(slot) == InstallResult::Installed;
}

InstallResult TZorvelin::InstallSlot(const Logo_sys& slot) {
    const std::string& source = slot.CurrentFile;
    const std::string target = TargetPath(slot);
    // A path that does not fit the system's path limit is never cut down: the shorter text
    // could name another file.
    if (source.size() > platform::MaxPath || target.size() > platform::MaxPath)
        return InstallResult::NotReplaced;
    // The logo file is located and found once, and every step below acts on what was found.
    const std::optional<platform::VolumePath> logo = platform::OnItsVolume(target);
    const std::unique_ptr<platform::VolumeFile> logoFile =
        logo ? logo->volume.Find(logo->path) : nullptr;
    // A target that is no file (missing, or a directory) is told apart from one that stays.
    const auto leftAlone = [&target] {
        return platform::FileExists(target) ? InstallResult::NotReplaced
                                            : InstallResult::NoLogoFile;
    };
    // Resetting the attributes first is also the test that the logo file exists: a missing
    // one is never created.
    const int oldAttributes = logoFile ? logoFile->Attributes() : -1;
    if (!logoFile || !logoFile->SetAttributes(platform::faArchive))
        return leftAlone();
    if (platform::StrIComp(target, source) == 0)
        return InstallResult::AlreadyInPlace;
    // The machine's own logo is kept before it is first replaced, so that it can be put back,
    // and what replaces it is recorded, so that a logo changed since is never overwritten by a
    // restore; a logo that cannot be kept or recorded is not replaced.
    // The size rule is checked again on the bytes copied: the candidate may have changed since
    // the scan measured it.
    if (InstallLogoFile(*logoFile, *logo, oldAttributes, source, {LogoMinSize, LogoMaxSize}))
        return InstallResult::Installed;
    // A failed copy leaves the old picture, and it keeps its old attributes too.
    logoFile->SetAttributes(oldAttributes);
    return leftAlone();
}

bool TZorvelin::ToBeInstalled(const Logo_sys& slot) {
    return slot.Marked && slot.Chosen;
}

void TZorvelin::InstallMarked() {
    for (const Logo_sys* slot : LogoRefs) {
        if (ToBeInstalled(*slot))
            InstallLogo(*slot);
    }
}

void TZorvelin::RequireUsableVolumes() {
    for (const Logo_sys* slot : LogoRefs) {
        if (!slot->Marked)
            continue;
        Require(TargetPath(*slot), &platform::Volume::WriteRefusal);
        // A candidate is only read: a volume that may not be written (a CD, a write-protected
        // card) serves as well as any, but one that is not sound may not give a file back whole.
        for (std::size_t i = 0; i < slot->DirCount; ++i)
            Require(slot->Dirs[i], &platform::Volume::Unsoundness);
    }
}
