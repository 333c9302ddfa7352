#include "platform/disk/NbdDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/disk/DiskError.h"
#include "platform/disk/MediumUse.h"
#include "platform/error/PlatformError.h"

extern char** environ;

namespace platform::disk {

namespace {

// QEMU's lock on the image is held by another program.
class ImageInUse : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// How long the connection stays after its last use: long enough for the reads and writes of one
// action of the program, short against a machine started by hand.
constexpr auto kIdle = std::chrono::milliseconds(100);
// The largest request sent at once; qemu-nbd takes 32 MiB.
constexpr uint64_t kLargestRequest = 4 << 20;
// Reads go by chunks of this size, of which this many are kept.
constexpr uint64_t kChunk = 64 << 10;
constexpr size_t kChunksKept = 256;
// How many chunks a read that goes on from the one before fetches beyond the one it needs.
constexpr uint64_t kReadAhead = 3;

// libnbd, loaded when an image needs it, so that the program runs without it on raw images.
struct Libnbd {
    decltype(&nbd_create) create = nullptr;
    decltype(&nbd_close) close = nullptr;
    decltype(&nbd_connect_socket) connectSocket = nullptr;
    decltype(&nbd_get_size) getSize = nullptr;
    decltype(&nbd_get_block_size) getBlockSize = nullptr;
    decltype(&nbd_can_fua) canFua = nullptr;
    decltype(&nbd_pread) pread = nullptr;
    decltype(&nbd_aio_pwrite) aioPwrite = nullptr;
    decltype(&nbd_aio_command_completed) aioCommandCompleted = nullptr;
    decltype(&nbd_poll) poll = nullptr;
    decltype(&nbd_flush) flush = nullptr;
    decltype(&nbd_shutdown) shutdown = nullptr;
    decltype(&nbd_get_error) getError = nullptr;
    bool loaded = false;
};

template <typename Function> void Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
}

const Libnbd& LoadLibnbd() {
    static const Libnbd library = [] {
        Libnbd nbd;
        // Bound lazily: of libnbd and the libraries it needs (GnuTLS, libxml2) a run calls
        // few functions, and each one it needs is looked up below.
        void* handle = dlopen("libnbd.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            return nbd;
        Find(handle, "nbd_create", nbd.create);
        Find(handle, "nbd_close", nbd.close);
        Find(handle, "nbd_connect_socket", nbd.connectSocket);
        Find(handle, "nbd_get_size", nbd.getSize);
        Find(handle, "nbd_get_block_size", nbd.getBlockSize);
        Find(handle, "nbd_can_fua", nbd.canFua);
        Find(handle, "nbd_pread", nbd.pread);
        Find(handle, "nbd_aio_pwrite", nbd.aioPwrite);
        Find(handle, "nbd_aio_command_completed", nbd.aioCommandCompleted);
        Find(handle, "nbd_poll", nbd.poll);
        Find(handle, "nbd_flush", nbd.flush);
        Find(handle, "nbd_shutdown", nbd.shutdown);
        Find(handle, "nbd_get_error", nbd.getError);
        nbd.loaded = nbd.create && nbd.close && nbd.connectSocket && nbd.getSize &&
                     nbd.getBlockSize && nbd.canFua && nbd.pread && nbd.aioPwrite &&
                     nbd.aioCommandCompleted && nbd.poll && nbd.flush && nbd.shutdown &&
                     nbd.getError;
        return nbd;
    }();
    return library;
}

// The program of that name on the PATH; empty when there is none.
std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view directories = path ? path : "/usr/bin:/bin";
    while (!directories.empty()) {
        const size_t end = std::min(directories.find(':'), directories.size());
        const std::string candidate = std::string(directories.substr(0, end)) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        directories.remove_prefix(std::min(end + 1, directories.size()));
    }
    return {};
}

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Writes a decimal number into `text` without the C library, in a child between fork and exec.
void FormatNumber(char* text, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
}

// Runs a program to its end with nothing to read and its words thrown away; true when it ends
// with status 0.
bool RunToEnd(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        if (nullFd >= 0 && (dup2(nullFd, 0) < 0 || dup2(nullFd, 1) < 0 || dup2(nullFd, 2) < 0))
            _exit(1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (nullFd >= 0)
        close(nullFd);
    int status = 0;
    if (child < 0)
        return false;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// One qemu-nbd of ours serving the image, and libnbd's connection to it. qemu-nbd is handed a
// listening socket that only we have connected to (socket activation: LISTEN_FDS, LISTEN_PID),
// ends when the connection closes, and is sent SIGTERM should this process die first. Our turn
// on the image, when it has one, is let go only once qemu-nbd has ended.
class QemuConnection {
  public:
    QemuConnection(const std::string& path, const std::string& format,
                   const std::string& formatName, bool readOnly, bool shared,
                   std::optional<ImageTurn> turn, const std::string& leakMark)
        : turn_(std::move(turn)), path_(path), writable_(!readOnly), locking_(!shared) {
        const std::string program = OnPath("qemu-nbd");
        if (program.empty())
            Fail(path, "a " + formatName +
                           " image, which is opened through qemu-nbd: install the package "
                           "qemu-utils");
        const bool marked = writable_ && locking_ && !leakMark.empty();
        if (marked)
            Mark(path, leakMark, format);
        // qemu-nbd starts while libnbd is loaded.
        Descriptor client = Spawn(program, format, readOnly, shared);
        nbd_ = &LoadLibnbd();
        if (!nbd_->loaded) {
            client.Reset();
            End();
            Fail(path, "a " + formatName +
                           " image, which is opened through libnbd: install the package "
                           "libnbd0");
        }
        handle_ = nbd_->create();
        if (!handle_)
            Fail(path, std::string("cannot start libnbd: ") + nbd_->getError());
        // libnbd owns the socket from here on.
        if (nbd_->connectSocket(handle_, client.Release()) == -1) {
            const std::string words = nbd_->getError();
            End();
            Refuse(words);
        }
        const int64_t size = nbd_->getSize(handle_);
        const int64_t block = nbd_->getBlockSize(handle_, LIBNBD_SIZE_MINIMUM);
        if (size < 0)
            Fail(path, std::string("qemu-nbd tells no size: ") + nbd_->getError());
        size_ = static_cast<uint64_t>(size);
        block_ = std::max<uint64_t>(512, block > 0 ? static_cast<uint64_t>(block) : 512);
        fua_ = nbd_->canFua(handle_) == 1;
        if (marked)
            leakMark_ = leakMark;
    }

    ~QemuConnection() { End(); }

    bool writable() const { return writable_; }

    // In a copy made by fork: closes this copy's open of our turn, which would otherwise keep the
    // turn after the parent has let it go (a lock lasts until the last open of it is closed).
    void LeaveTurnToParent() { turn_.reset(); }

    uint64_t size() const { return size_; }
    uint64_t block() const { return block_; }

    // The regular files that qemu-nbd holds open besides the image (a VMDK's extents, a backing
    // file): what a machine may write without touching the image's own file.
    std::vector<std::string> FilesBehind() const {
        std::vector<std::string> files;
        struct stat image {};
        const std::string directory = "/proc/" + std::to_string(child_) + "/fd";
        DIR* opened = stat(path_.c_str(), &image) == 0 ? opendir(directory.c_str()) : nullptr;
        if (!opened)
            return files;
        while (const dirent* entry = readdir(opened)) {
            char target[4096];
            const std::string link = directory + "/" + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            struct stat file {};
            if (length <= 0 || target[0] != '/' || stat(link.c_str(), &file) != 0 ||
                !S_ISREG(file.st_mode) ||
                (file.st_dev == image.st_dev && file.st_ino == image.st_ino))
                continue;
            const std::string path(target, static_cast<size_t>(length));
            if (std::find(files.begin(), files.end(), path) == files.end())
                files.push_back(path);
        }
        closedir(opened);
        return files;
    }

    void Read(uint64_t offset, std::span<uint8_t> buffer) {
        for (uint64_t done = 0; done < buffer.size(); done += kLargestRequest) {
            const size_t count = std::min<uint64_t>(kLargestRequest, buffer.size() - done);
            if (nbd_->pread(handle_, buffer.data() + done, count, offset + done, 0) == -1)
                Fail(path_, std::string("read through qemu-nbd failed: ") + nbd_->getError());
        }
    }

    // Sends every run of bytes (offset, bytes) at once and waits for all of them: one round trip
    // to qemu-nbd instead of one for each. Returns whether they are on the medium already: a
    // single run that must be is sent to be written through (FUA), which qemu-nbd follows with
    // the flush it would otherwise be sent, and saves the round trip of that flush.
    bool Write(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& runs, bool durable) {
        const bool through = durable && fua_ && runs.size() == 1;
        std::vector<int64_t> sent;
        std::string failure;
        for (const auto& [offset, bytes] : runs) {
            const int64_t cookie =
                nbd_->aioPwrite(handle_, bytes.data(), bytes.size(), offset, NBD_NULL_COMPLETION,
                                through ? LIBNBD_CMD_FLAG_FUA : 0);
            if (cookie == -1) {
                failure = nbd_->getError();
                break;
            }
            sent.push_back(cookie);
        }
        // Every write sent is waited for, since it is sent from the caller's bytes.
        for (const int64_t cookie : sent) {
            int done = 0;
            while ((done = nbd_->aioCommandCompleted(handle_, static_cast<uint64_t>(cookie))) == 0)
                if (nbd_->poll(handle_, -1) == -1) {
                    done = -1;
                    break;
                }
            if (done == -1 && failure.empty())
                failure = nbd_->getError();
        }
        if (!failure.empty())
            Fail(path_, "write through qemu-nbd failed: " + failure);
        return through;
    }

    void Flush() {
        if (nbd_->flush(handle_, 0) == -1)
            Fail(path_, std::string("flush through qemu-nbd failed: ") + nbd_->getError());
    }

  private:
    // A qemu-nbd killed while it writes may leave clusters that the format counts as used and
    // nothing uses, which only `qemu-img check -r leaks` gives back: the mark says that one of
    // ours may have been killed so, since it is there from before our qemu-nbd starts until it
    // has let the image go. Found, the leaks are given back before the image is served (where
    // the format can); it is removed only by a connection that was made.
    static void Mark(const std::string& image, const std::string& mark, const std::string& format) {
        if (access(mark.c_str(), F_OK) == 0) {
            const std::string checker = OnPath("qemu-img");
            if (!checker.empty())
                RunToEnd({checker, "check", "-q", "-r", "leaks", "-f", format, image});
            return;
        }
        mkdir(std::string(mark, 0, mark.rfind('/')).c_str(), 0700);
        Descriptor(open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    }

    // Starts qemu-nbd on a listening socket in a private directory, already connected to by the
    // socket returned; the directory is gone before qemu-nbd runs.
    Descriptor Spawn(const std::string& program, const std::string& format, bool readOnly,
                     bool shared) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string directory =
            std::string(runtime && *runtime ? runtime : "/tmp") + "/zorvelin-nbd-XXXXXX";
        if (!mkdtemp(directory.data()))
            FailWithErrno(path_, "cannot make a directory for qemu-nbd's socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = directory + "/socket";
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        Descriptor listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        Descriptor client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const auto* generic = reinterpret_cast<const sockaddr*>(&address);
        const bool listens = listening.get() >= 0 && client.get() >= 0 &&
                             bind(listening.get(), generic, sizeof address) == 0 &&
                             listen(listening.get(), 1) == 0 &&
                             connect(client.get(), generic, sizeof address) == 0;
        const int error = errno;
        unlink(socketPath.c_str());
        rmdir(directory.c_str());
        errno = error;
        if (!listens)
            FailWithErrno(path_, "cannot make a socket for qemu-nbd");
        errors_ = Descriptor(memfd_create("qemu-nbd errors", MFD_CLOEXEC));
        if (errors_.get() < 0)
            FailWithErrno(path_, "cannot start qemu-nbd");

        // Everything the child needs is made before the fork: after it, only system calls.
        std::vector<std::string> arguments = {program, "--cache=writeback", "--discard=ignore"};
        if (readOnly)
            arguments.push_back("--read-only");
        if (shared) {
            // Read beside the machine that holds the image: its lock is not asked for.
            std::string file;
            for (const char c : path_)
                file += c == ',' ? std::string(",,") : std::string(1, c);
            arguments.insert(arguments.end(),
                             {"--image-opts", "driver=" + format +
                                                  ",file.driver=file,file.filename=" + file +
                                                  ",file.locking=off"});
        } else {
            arguments.insert(arguments.end(), {"--format=" + format, path_});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        char listenPid[40] = "LISTEN_PID=";
        char listenFds[] = "LISTEN_FDS=1";
        std::vector<char*> envp = {listenPid, listenFds};
        for (char** variable = environ; *variable; ++variable)
            if (std::strncmp(*variable, "LISTEN_", 7) != 0)
                envp.push_back(*variable);
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        const int listenFd = listening.get();
        const int errorFd = errors_.get();
        const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);

        child_ = fork();
        if (child_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            // Descriptor 3 is the listening socket, 2 the record of what qemu-nbd says.
            if (listenFd == 3)
                fcntl(3, F_SETFD, 0);
            else if (dup2(listenFd, 3) < 0)
                _exit(1);
            if (dup2(errorFd, 2) < 0 ||
                (nullFd >= 0 && (dup2(nullFd, 0) < 0 || dup2(nullFd, 1) < 0)))
                _exit(1);
            FormatNumber(listenPid + 11, getpid());
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (nullFd >= 0)
            close(nullFd);
        if (child_ < 0)
            FailWithErrno(path_, "cannot start qemu-nbd");
        return client;
    }

    // The refusal of an image that qemu-nbd would not serve, in its own words or, for QEMU's
    // lock, as an image in use by a virtual machine.
    [[noreturn]] void Refuse(const std::string& libnbdWords) {
        std::string said;
        char chunk[4096];
        for (ssize_t got; (got = pread(errors_.get(), chunk, sizeof chunk,
                                       static_cast<off_t>(said.size()))) > 0;)
            said.append(chunk, static_cast<size_t>(got));
        if (said.find("Failed to get \"write\" lock") != std::string::npos ||
            said.find("Failed to get shared \"write\" lock") != std::string::npos)
            throw ImageInUse(InUseByVirtualMachine(path_, false, path_));
        const size_t line = said.find('\n');
        const std::string first = said.substr(0, line);
        Fail(path_, "qemu-nbd cannot open it: " + (first.empty() ? libnbdWords : first));
    }

    // Closes the connection and waits until qemu-nbd has let the image go. One that holds QEMU's
    // lock has done so once the lock is free: its exit, which takes a millisecond more, is then
    // left to a thread that reaps it. Any other is waited for until it has ended.
    void End() {
        Descriptor image;
        if (handle_ && child_ > 0 && locking_)
            image = Descriptor(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (handle_) {
            nbd_->shutdown(handle_, 0);
            nbd_->close(handle_);
            handle_ = nullptr;
        }
        if (child_ <= 0)
            return;
        const pid_t child = std::exchange(child_, -1);
        if (image.get() >= 0 && AwaitRelease(child, image)) {
            std::thread([child] {
                while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } else {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (!leakMark_.empty())
            unlink(leakMark_.c_str());
    }

    // Waits for QEMU's lock on the image (open at `image`) to be free, or for qemu-nbd to end:
    // true for the first. qemu-nbd, whose connection has closed, closes the image within a
    // fraction of a millisecond and then ends, so the lock is looked at every 50 µs meanwhile
    // (the kernel tells of no lock let go). A virtual machine that took the lock in between is
    // not waited for, since qemu-nbd ends all the same.
    static bool AwaitRelease(pid_t child, const Descriptor& image) {
        const Descriptor ended(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
        if (ended.get() < 0)
            return false;
        constexpr timespec kLookAgain{0, 50'000};
        for (;;) {
            if (!QemuLockHeld(image.get()))
                return true;
            pollfd event{ended.get(), POLLIN, 0};
            const int ready = ppoll(&event, 1, &kLookAgain, nullptr);
            if (ready > 0 || (ready < 0 && errno != EINTR))
                return false;
        }
    }

    std::optional<ImageTurn> turn_; // first, so that it goes last
    std::string path_;
    bool writable_;
    bool locking_; // qemu-nbd takes QEMU's lock on the image
    const Libnbd* nbd_ = nullptr;
    nbd_handle* handle_ = nullptr;
    pid_t child_ = -1;
    Descriptor errors_;
    uint64_t size_ = 0;
    uint64_t block_ = 512;
    bool fua_ = false;     // qemu-nbd takes writes that are written through
    std::string leakMark_; // removed once qemu-nbd has let the image go
};

NbdDevice::NbdDevice(std::string path, std::string format, std::string formatName, bool readOnly,
                     std::string leakMark)
    : path_(std::move(path)), format_(std::move(format)), formatName_(std::move(formatName)),
      leakMark_(std::move(leakMark)), readOnly_(readOnly), owner_(getpid()) {
    std::lock_guard<std::mutex> lock(mutex_);
    QemuConnection& connection = Connection(false);
    size_ = connection.size();
    block_ = connection.block();
    filesBehind_ = connection.FilesBehind();
    idle_ = std::thread([this] { CloseWhenIdle(); });
}

NbdDevice::~NbdDevice() {
    if (getpid() != owner_) {
        // A copy made by fork: the thread stayed behind, and the connection is the parent's.
        idle_.detach();
        if (connection_)
            connection_->LeaveTurnToParent();
        static_cast<void>(connection_.release());
        static_cast<void>(changed_.release());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_->notify_all();
    idle_.join();
    try {
        Disconnect();
    } catch (const PlatformError&) {
        // qemu-nbd flushes what is left as the connection closes.
    }
}

QemuConnection& NbdDevice::Connection(bool forWriting) {
    if (connection_ && forWriting && !connection_->writable() && !readOnly_)
        Drop();
    if (!connection_) {
        // Our turn comes before QEMU's lock: a write waits for another of our programs that has
        // the image, a read goes on beside it.
        std::optional<ImageTurn> turn;
        if (!readOnly_)
            turn = forWriting ? std::optional<ImageTurn>(std::in_place, path_)
                              : ImageTurn::IfFree(path_);
        try {
            if (readOnly_ || turn)
                connection_ = std::make_unique<QemuConnection>(
                    path_, format_, formatName_, readOnly_, false, std::move(turn), leakMark_);
        } catch (const ImageInUse&) {
            if (forWriting)
                throw;
        }
        // A machine runs on the image, or another of our programs has it: it is read beside
        // them, as a raw image is, and the connection is made again for a write, which then
        // waits for its turn or is refused by QEMU's lock.
        if (!connection_)
            connection_ = std::make_unique<QemuConnection>(path_, format_, formatName_, true, true,
                                                           std::nullopt, std::string());
        if (size_ != 0 && connection_->size() != size_)
            Fail(path_, "its disk changed its size");
        changed_->notify_all();
    }
    Touch();
    return *connection_;
}

void NbdDevice::Touch() {
    lastUse_ = std::chrono::steady_clock::now();
}

// Each request is a round trip to qemu-nbd: reads go by chunks, kept while the connection holds
// the image (no other program can write it meanwhile) and dropped with it.
// A chunk missing is read in one request with the missing ones after it, up to `last`.
const std::vector<uint8_t>& NbdDevice::Chunk(QemuConnection& connection, uint64_t index,
                                             uint64_t last) {
    const auto found = chunks_.find(index);
    if (found != chunks_.end())
        return found->second;
    // A read that goes on from the chunk before is likely to go on further (a file, a directory):
    // the chunks after it come in the same request.
    if (index > 0 && chunks_.contains(index - 1))
        last = std::max(last, std::min(index + kReadAhead, (size_ - 1) / kChunk));
    uint64_t end = index + 1;
    while (end <= last && end - index < kLargestRequest / kChunk && !chunks_.contains(end))
        ++end;
    if (chunks_.size() + (end - index) > kChunksKept)
        chunks_.clear();
    SendPending(connection, false);
    const uint64_t start = index * kChunk;
    std::vector<uint8_t> bytes(std::min(end * kChunk, size_) - start);
    connection.Read(start, bytes);
    for (uint64_t chunk = index; chunk < end; ++chunk) {
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>((chunk - index) * kChunk);
        const auto to = chunk + 1 == end ? bytes.end() : from + static_cast<std::ptrdiff_t>(kChunk);
        chunks_.emplace(chunk, std::vector<uint8_t>(from, to));
    }
    return chunks_.at(index);
}

void NbdDevice::ReadChunks(QemuConnection& connection, uint64_t offset, std::span<uint8_t> buffer) {
    for (uint64_t done = 0; done < buffer.size();) {
        const uint64_t at = offset + done;
        const std::vector<uint8_t>& chunk =
            Chunk(connection, at / kChunk, (offset + buffer.size() - 1) / kChunk);
        const uint64_t within = at % kChunk;
        const uint64_t count = std::min<uint64_t>(chunk.size() - within, buffer.size() - done);
        std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(within), count,
                    buffer.begin() + static_cast<std::ptrdiff_t>(done));
        done += count;
    }
}

void NbdDevice::Read(uint64_t offset, std::span<uint8_t> buffer) {
    if (!FitsIn(offset, buffer.size(), size_))
        Fail(path_, "a read outside the medium");
    std::lock_guard<std::mutex> lock(mutex_);
    ReadChunks(Connection(false), offset, buffer);
}

void NbdDevice::Write(uint64_t offset, std::span<const uint8_t> data) {
    if (!FitsIn(offset, data.size(), size_))
        Fail(path_, "a write outside the medium");
    std::lock_guard<std::mutex> lock(mutex_);
    QemuConnection& connection = Connection(true);
    // Whole blocks only: the format may not take less (VHDX takes 512 bytes at least).
    const uint64_t start = offset / block_ * block_;
    const uint64_t end = std::min(size_, (offset + data.size() + block_ - 1) / block_ * block_);
    std::vector<uint8_t> blocks(end - start);
    if (start != offset || end != offset + data.size())
        ReadChunks(connection, start, blocks);
    std::copy(data.begin(), data.end(),
              blocks.begin() + static_cast<std::ptrdiff_t>(offset - start));
    for (uint64_t at = start; at < end; at += block_) {
        const auto from = blocks.begin() + static_cast<std::ptrdiff_t>(at - start);
        pending_[at / block_].assign(
            from, from + static_cast<std::ptrdiff_t>(std::min(block_, end - at)));
    }
    unflushed_ = true;
    // The chunks kept show what was written.
    for (uint64_t index = offset / kChunk; index * kChunk < offset + data.size(); ++index) {
        const auto found = chunks_.find(index);
        if (found == chunks_.end())
            continue;
        const uint64_t from = std::max(offset, index * kChunk);
        const uint64_t to = std::min(offset + data.size(), index * kChunk + found->second.size());
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(from - offset),
                  data.begin() + static_cast<std::ptrdiff_t>(to - offset),
                  found->second.begin() + static_cast<std::ptrdiff_t>(from - index * kChunk));
    }
}

// Writes wait here until the medium must hold them (a flush, a read of what they cover, the end
// of the connection): adjacent blocks then go as one request, and all requests at once.
bool NbdDevice::SendPending(QemuConnection& connection, bool durable) {
    if (pending_.empty())
        return false;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> runs;
    uint64_t next = 0;
    for (const auto& [index, bytes] : pending_) {
        if (runs.empty() || index != next || runs.back().second.size() >= kLargestRequest)
            runs.emplace_back(index * block_, std::vector<uint8_t>());
        runs.back().second.insert(runs.back().second.end(), bytes.begin(), bytes.end());
        next = index + 1;
    }
    pending_.clear();
    return connection.Write(runs, durable);
}

void NbdDevice::Sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ && unflushed_) {
        if (!SendPending(*connection_, true))
            connection_->Flush();
        unflushed_ = false;
        Touch();
    }
}

void NbdDevice::Send() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_)
        SendPending(*connection_, false);
}

void NbdDevice::Disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    Drop();
}

void NbdDevice::Drop() {
    if (connection_ && unflushed_) {
        if (!SendPending(*connection_, true))
            connection_->Flush();
    }
    unflushed_ = false;
    connection_.reset();
    chunks_.clear();
}

void NbdDevice::CloseWhenIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (!connection_ || holds_ > 0) {
            changed_->wait(lock);
            continue;
        }
        const auto due = lastUse_ + kIdle;
        if (std::chrono::steady_clock::now() < due) {
            changed_->wait_until(lock, due);
            continue;
        }
        try {
            Drop();
        } catch (const PlatformError&) {
            // What was not flushed is flushed by qemu-nbd as the connection closes.
            connection_.reset();
            chunks_.clear();
            pending_.clear();
        }
    }
}

bool NbdDevice::Writable() {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        Connection(true);
    } catch (const ImageInUse&) {
        return false;
    }
    return true;
}

NbdDevice::Hold::Hold(NbdDevice& device) : device_(device) {
    std::lock_guard<std::mutex> lock(device_.mutex_);
    device_.Connection(true);
    ++device_.holds_;
}

NbdDevice::Hold::~Hold() {
    {
        std::lock_guard<std::mutex> lock(device_.mutex_);
        --device_.holds_;
        device_.Touch();
    }
    device_.changed_->notify_all();
}

} // namespace platform::disk
