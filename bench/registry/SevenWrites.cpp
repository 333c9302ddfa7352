// What saving the settings costs: the seven changes of a save (the six settings values and the
// startup entry), TRegistry::WriteString calls on the machine hive of $ZORVELIN_PREFIX that one
// commit makes durable.

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/registry/Registry.h"

using platform::RootKey;
using platform::TRegistry;

int main() {
    try {
        // Texts of their own for each run, so that every write really changes the hive.
        const std::string stamp =
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        TRegistry registry;
        registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        registry.OpenKey("\\SOFTWARE\\Taldrin\\Zorvelin", true);
        for (const char* slot : {"Logo.sys", "Logow.sys", "Logos.sys"})
            registry.WriteString(slot, "C:\\LOGOS\\" + stamp + "\r\n");
        registry.WriteString("BootDir", "C:\\" + stamp + "\\");
        registry.WriteString("WinDir", "C:\\WINDOWS" + stamp);
        registry.WriteString("Logo File Mask", "*.bmp,*.sys," + stamp);
        registry.OpenKey("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", true);
        registry.WriteString("Zorvelin", "C:\\Tools\\Zorvelin.exe -n -l " + stamp);
        registry.Commit();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "registry_bench_seven_writes: %s\n", error.what());
        return 1;
    }
}
