// Preloaded (LD_PRELOAD) into the real program by the lock race tests: right before the
// program's first attempt to lock bytes 100 to 299 of a disk for a write, another open of the
// same file takes a lock there, as another program may in the moment between the program's
// checks and its lock. ZORVELIN_LOCK_RACE says whose lock it is: "machine", QEMU's shared lock,
// kept; "writer", the exclusive lock of another of our programs, released when the program
// tries again.

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Fcntl = int (*)(int, int, ...);

enum class Race { Coming, WriterHolds, Over };

int Forward(const char* name, int fd, int cmd, void* argument) {
    static const char* const who = std::getenv("ZORVELIN_LOCK_RACE");
    static Race race = Race::Coming;
    static int other = -1;
    const Fcntl next = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, name));
    const auto* wanted = static_cast<const struct flock*>(argument);
    const bool writeLock =
        who && cmd == F_OFD_SETLK && wanted->l_type == F_WRLCK && wanted->l_start == 100;
    if (writeLock && race == Race::Coming) {
        const bool machine = std::strcmp(who, "machine") == 0;
        other = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                     (machine ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = machine ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = machine ? 1 : 200;
        next(other, F_OFD_SETLK, &lock);
        race = machine ? Race::Over : Race::WriterHolds;
    } else if (writeLock && race == Race::WriterHolds) {
        close(other);
        race = Race::Over;
    }
    return next(fd, cmd, argument);
}

} // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
    va_list arguments;
    va_start(arguments, cmd);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Forward("fcntl", fd, cmd, argument);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
    va_list arguments;
    va_start(arguments, cmd);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Forward("fcntl64", fd, cmd, argument);
}
