// Preloaded (LD_PRELOAD) into the real program by the kill trials: the process dies by SIGKILL
// right after its Nth fdatasync, N from ZORVELIN_KILL_AT_SYNC. A disk write syncs the medium
// between each two of its steps, and nothing else the program does uses fdatasync, so N walks
// the kill through every point between the steps of a run.

#include <csignal>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

extern "C" int fdatasync(int fd) {
    using Sync = int (*)(int);
    static const Sync next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    static const char* const killAt = std::getenv("ZORVELIN_KILL_AT_SYNC");
    static long syncs = 0;
    const int result = next(fd);
    if (killAt && ++syncs == std::atol(killAt))
        raise(SIGKILL);
    return result;
}
