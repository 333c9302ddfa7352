// Preloaded (LD_PRELOAD) into the real program by the kill trials: the process dies by SIGKILL
// right after its Nth fdatasync, N from ZORVELIN_KILL_AT_SYNC. A disk write syncs the medium
// between each two of its steps, and nothing else the program does uses fdatasync, so N walks
// the kill through every point between the steps of a run. The qemu-nbd that the program starts
// for an image in QEMU's formats inherits the preload: there the fdatasync is the flush that the
// program asked for, and the program dies first, as when their process group is killed.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <dlfcn.h>
#include <unistd.h>

extern "C" int fdatasync(int fd) {
    using Sync = int (*)(int);
    static const Sync next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    static const char* const killAt = std::getenv("ZORVELIN_KILL_AT_SYNC");
    static long syncs = 0;
    const int result = next(fd);
    if (killAt && ++syncs == std::atol(killAt)) {
        if (std::string_view(program_invocation_short_name) == "qemu-nbd")
            kill(getppid(), SIGKILL);
        raise(SIGKILL);
    }
    return result;
}
