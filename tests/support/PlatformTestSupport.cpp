/*
 * Arranges and inspects host state with system calls and std::filesystem: files and their
 * attributes, child processes, environment variables and the working directory. Host calls that
 * fail while a fixture is being set up mostly end in Fail, which throws with errno. A recording
 * script and its reader share one format, items ended by NUL. The umask, environment and working
 * directory belong to the whole process, so the scoped classes put back what they found, and steps
 * that can't be undone belong in the forked child.
 */
#include "support/PlatformTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/ChildProcess.h"

namespace platform_test {

namespace {

// Reads errno itself, so call it before another system call can change the value.
[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

fs::path MachineTest::HostC(std::string_view relative) const {
    const fs::path root = fs::canonical(machine.driveC());
    // Joining an empty path would add a trailing slash, and the result would no longer equal the
    // root as a path.
    return relative.empty() ? root : root / relative;
}

std::string OnDriveZ(const fs::path& hostPath) {
    // Expects an absolute path: /tmp/a.txt becomes Z:\tmp\a.txt.
    std::string text = "Z:" + hostPath.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

void SetDosAttrib(const fs::path& file, std::string_view value) {
    if (setxattr(file.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0)
        Fail("setxattr " + file.string());
}

std::optional<std::string> ReadDosAttrib(const fs::path& file) {
    // A value over 256 bytes makes getxattr fail with ERANGE, which ends in an exception, not a
    // truncated result.
    std::string value(256, '\0');
    const ssize_t length = getxattr(file.c_str(), "user.DOSATTRIB", value.data(), value.size());
    if (length < 0 && errno == ENODATA)
        return std::nullopt;
    if (length < 0)
        Fail("getxattr " + file.string());
    value.resize(static_cast<std::size_t>(length));
    return value;
}

void MakeSymlink(const fs::path& target, const fs::path& link) {
    if (symlink(target.c_str(), link.c_str()) != 0)
        Fail("symlink " + link.string());
}

mode_t PermissionBits(const fs::path& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0)
        Fail("stat " + file.string());
    // Drops the file type but keeps the setuid, setgid and sticky bits. As stat follows links, a
    // link yields its target's bits.
    return status.st_mode & 07777;
}

mode_t CurrentUmask() {
    // The mask can only be read by setting it, so it is 0 until the next line restores it.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

std::vector<std::string> HostEntries(const fs::path& directory) {
    DIR* handle = opendir(directory.c_str());
    if (!handle)
        Fail("opendir " + directory.string());
    std::vector<std::string> names;
    while (const dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(handle);
    return names;
}

std::vector<std::string> TemporaryCopies(const fs::path& directory) {
    std::vector<std::string> found;
    for (const std::string& name : HostEntries(directory)) {
        if (name.starts_with(".zorvelin-tmp-"))
            found.push_back(name);
    }
    return found;
}

ChildOutcome RunInChild(const std::function<std::string()>& check) {
    int channel[2];
    if (pipe(channel) != 0)
        Fail("pipe");
    const pid_t child = fork();
    if (child < 0)
        Fail("fork");
    if (child == 0) {
        close(channel[0]);
        std::string report;
        try {
            report = check();
        } catch (const std::exception& error) {
            report = std::string("exception: ") + error.what();
        }
        // A pipe may accept only part of the report at a time, so the loop advances by what was
        // written.
        const char* data = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t written = write(channel[1], data, left);
            if (written <= 0)
                _exit(2);
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // The read loop sees the end of the report only once every write end is closed, this one
    // included. Reading comes before waitpid because a child with a report larger than the pipe's
    // buffer blocks until it is drained.
    close(channel[1]);
    ChildOutcome outcome;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        outcome.report.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

bool DropFileAccessOverride() {
    if (geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Both capabilities have numbers below 32, so their bits lie in data[0]. Clearing them from
    // the permitted set too keeps the process from raising them again.
    const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~dropped;
    data[0].permitted &= ~dropped;
    return syscall(SYS_capset, &header, data) == 0;
}

void MakeRecordingProgram(const fs::path& file, const fs::path& record) {
    fs::create_directories(file.parent_path());
    // printf reuses its format for each argument, so running /x/p with "a b" records "/x/p", NUL,
    // "a b", NUL. An unset ZORVELIN_PREFIX adds no item. The record path stands in single quotes
    // and must contain none.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" "
           "${ZORVELIN_PREFIX+\"ZORVELIN_PREFIX=$ZORVELIN_PREFIX\"} >'"
        << record.string() << "'\n";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::vector<std::string> RecordedItems(const fs::path& record) {
    const std::string text = testing_support::ReadHostFile(record);
    std::vector<std::string> items;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        // Text after the last NUL is dropped, while empty items are kept: "a", NUL, NUL, "b" gives
        // "a" and "".
        if (end == std::string::npos)
            break;
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate getenv's pointer. An unset variable
    // leaves saved_ empty, which differs from a variable set to "".
    if (const char* old = std::getenv(name))
        saved_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& directory)
    : saved_(fs::current_path()) {
    fs::current_path(directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    // The error_code overload keeps a failed return from throwing out of the destructor.
    std::error_code ignored;
    fs::current_path(saved_, ignored);
}

} // namespace platform_test
