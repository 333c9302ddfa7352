// The real silent run on a drive C: that is a FAT disk image: killed (SIGKILL) between the steps
// of its writes and at random moments, and run while a QEMU holds the image. Every judgement is
// made by fsck.fat and mtools, never by the code under test.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "support/ChildProcess.h"
#include "support/DiskTestSupport.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

constexpr std::size_t LogoSize = 129078;
// Longer than any run takes: a run still going then hangs.
constexpr auto HangBound = 60s;

struct Slot {
    const char* setting;   // its directory list in the settings
    const char* logo;      // its logo file on the image
    const char* directory; // its candidates on the image
};
constexpr Slot Slots[] = {
    {"Logo.sys", "LOGO.SYS", "LOGOS/BOOT"},
    {"Logow.sys", "WINDOWS/LOGOW.SYS", "LOGOS/WAIT"},
    {"Logos.sys", "WINDOWS/LOGOS.SYS", "LOGOS/BYE"},
};
constexpr int CandidatesPerSlot = 2;

// The silent run of every system start, from the lists in the settings.
const std::vector<std::string> SilentRun = {ZORVELIN_PROGRAM, "-n", "-l", "-w", "-s"};

enum class Leftovers { None, LostClusters };

// The lines of fsck.fat's report that say something is wrong, beyond what `allowed` accepts. A
// killed write may leave clusters that belong to no file; on FAT32, the free count in its FSInfo
// sector marked unknown, which is the format's own value for a count not known; and, killed
// between its writes of the FAT's two copies, copies that differ in the clusters in flight, each
// of them whole, where fsck.fat reads the first as the volume does.
std::vector<std::string> Complaints(const std::string& report, Leftovers allowed) {
    std::vector<std::string> complaints;
    std::istringstream lines(report);
    std::string line;
    bool copiesDiffer = false;
    while (std::getline(lines, line)) {
        const bool said =
            line.empty() || line.starts_with("fsck.fat ") ||
            (line.find(" files, ") != std::string::npos && line.ends_with(" clusters"));
        const bool lostClusters =
            line.starts_with("Reclaimed ") && line.find(" unused cluster") != std::string::npos;
        const bool firstCopyRead = copiesDiffer && line == "  Using first FAT.";
        copiesDiffer = line == "FATs differ but appear to be intact.";
        const bool leftover = lostClusters || copiesDiffer || firstCopyRead ||
                              line.starts_with("Free cluster summary uninitialized") ||
                              line == "Leaving filesystem unchanged.";
        if (!said && !(leftover && allowed == Leftovers::LostClusters))
            complaints.push_back(line);
    }
    return complaints;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Changes to a file or a directory, watched from the moment the object is made (inotify).
class Watch {
  public:
    Watch(const fs::path& watched, std::uint32_t events)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        inotify_add_watch(fd_, watched.c_str(), events);
    }
    ~Watch() { close(fd_); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Waits for the next change while `child` runs; false when `timeout` passes or `child` ends
    // first.
    bool Next(const ChildProcess& child, std::chrono::milliseconds timeout) {
        pollfd events[] = {{fd_, POLLIN, 0}, {child.endDescriptor(), POLLIN, 0}};
        if (poll(events, 2, static_cast<int>(timeout.count())) <= 0 || events[0].revents == 0)
            return false;
        char drained[4096];
        while (read(fd_, drained, sizeof drained) > 0) {
        }
        return true;
    }

  private:
    int fd_;
};

// A machine whose drive C: is a FAT image made by mkfs.fat and filled by mtools: the three logo
// files and a directory of candidates for each, named in the settings.
class ImageMachine {
  public:
    explicit ImageMachine(int fatBits, disk_test::Layout layout = disk_test::Layout::Bare) {
        image_ = disk_test::MakeFatImage(machine_.prefix() / "win.img", fatBits, layout);
        for (const char* directory : {"WINDOWS", "LOGOS", "LOGOS/BOOT", "LOGOS/WAIT", "LOGOS/BYE"})
            disk_test::MustRun(image_.Mtools("mmd", directory));
        const fs::path sample = machine_.prefix() / "sample.bmp";
        std::uint8_t seed = 1;
        for (std::size_t slot = 0; slot < std::size(Slots); ++slot) {
            logos_.push_back(disk_test::Text(disk_test::WriteSample(sample, LogoSize, seed++)));
            Put(sample, Slots[slot].logo);
            candidates_.emplace_back();
            for (int n = 1; n <= CandidatesPerSlot; ++n) {
                candidates_[slot].push_back(
                    disk_test::Text(disk_test::WriteSample(sample, LogoSize, seed++)));
                Put(sample,
                    std::string(Slots[slot].directory) + "/PIC" + std::to_string(n) + ".BMP");
            }
        }
        LinkDriveC(prefix(), image_.file);

        const auto root = platform::RootKey::HKEY_LOCAL_MACHINE;
        PutString(root, TestSetupKey, "BootDir", "C:\\");
        PutString(root, TestSetupKey, "WinDir", "C:\\WINDOWS");
        for (const Slot& slot : Slots) {
            std::string directory = std::string("C:\\") + slot.directory + "\r\n";
            std::replace(directory.begin(), directory.end(), '/', '\\');
            PutString(root, TestSettingsKey, slot.setting, directory);
        }
    }

    const disk_test::FatImage& image() const { return image_; }
    const fs::path& prefix() const { return machine_.prefix(); }

    static void LinkDriveC(const fs::path& prefix, const fs::path& medium) {
        fs::remove(prefix / "dosdevices" / "c:");
        fs::create_symlink(medium, prefix / "dosdevices" / "c:");
    }

    // A second prefix with the same settings, whose drive C: links to `medium` (another name of
    // the image), as another user's or another installation's.
    fs::path TwinPrefix(const fs::path& medium) const {
        const fs::path twin = prefix() / "twin";
        fs::create_directory(twin);
        for (const fs::directory_entry& entry : fs::directory_iterator(prefix()))
            if (entry.path() != image_.file && entry.path() != twin)
                fs::copy(entry.path(), twin / entry.path().filename(),
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        LinkDriveC(twin, medium);
        return twin;
    }

    std::string Logo(std::size_t slot) const {
        return disk_test::MustRun(image_.Mtools("mtype", Slots[slot].logo));
    }
    bool IsCandidate(std::size_t slot, const std::string& content) const {
        return std::find(candidates_[slot].begin(), candidates_[slot].end(), content) !=
               candidates_[slot].end();
    }
    // The records of writes in flight that the prefix holds.
    std::vector<std::string> InFlightRecords() const {
        std::vector<std::string> records;
        std::error_code absent;
        for (const auto& entry : fs::directory_iterator(prefix() / "disk-writes", absent))
            records.push_back(entry.path().filename().string());
        return records;
    }

    // Each logo file is whole after a kill: what it held before the run, or one of its own
    // candidates, byte for byte. The logos as they are now become the ones held before.
    void ExpectWholeLogos(const std::string& when) {
        for (std::size_t slot = 0; slot < std::size(Slots); ++slot) {
            const std::string content = Logo(slot);
            EXPECT_TRUE(content == logos_[slot] || IsCandidate(slot, content))
                << when << ": " << Slots[slot].logo << " holds " << content.size()
                << " bytes of neither its old content nor a candidate";
            logos_[slot] = content;
        }
    }

    // The file system after a kill holds nothing worse than clusters of no file, and every logo
    // is whole.
    void ExpectSoundAfterKill(const std::string& when) {
        const disk_test::FsckReport report = image_.Check();
        EXPECT_EQ(Joined(Complaints(report.output, Leftovers::LostClusters)), "") << when << ":\n"
                                                                                  << report.output;
        ExpectWholeLogos(when);
    }

    // A complete run ends with status 0 and says nothing, leaves a clean file system and no
    // record, and has installed a candidate in every slot. Returns how long it wrote: from its
    // first write on the image to its last.
    std::chrono::microseconds ExpectCompleteRun(const std::string& when) {
        Watch writes(image_.file, IN_MODIFY);
        ChildProcess run(SilentRun);
        EXPECT_TRUE(writes.Next(run, HangBound)) << when << ": the run wrote nothing";
        const auto firstWrite = std::chrono::steady_clock::now();
        auto lastWrite = firstWrite;
        while (writes.Next(run, HangBound))
            lastWrite = std::chrono::steady_clock::now();
        const std::optional<int> status = run.WaitFor(HangBound);
        const auto wrote =
            std::chrono::duration_cast<std::chrono::microseconds>(lastWrite - firstWrite);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << when << ": wait status " << status.value_or(-1);
        EXPECT_EQ(run.Errors(), "") << when;
        ExpectInstalled(when);
        return wrote;
    }

    // After complete runs: a clean file system, no record, and a candidate in every slot.
    void ExpectInstalled(const std::string& when) {
        const disk_test::FsckReport report = image_.Check();
        EXPECT_TRUE(report.clean) << when << ":\n" << report.output;
        EXPECT_EQ(Joined(Complaints(report.output, Leftovers::None)), "") << when;
        EXPECT_EQ(InFlightRecords(), std::vector<std::string>{}) << when;
        for (std::size_t slot = 0; slot < std::size(Slots); ++slot)
            EXPECT_TRUE(IsCandidate(slot, Logo(slot))) << when << ": " << Slots[slot].logo;
        ExpectWholeLogos(when);
    }

  private:
    void Put(const fs::path& host, const std::string& onImage) const {
        disk_test::MustRun({"mcopy", "-i", disk_test::MtoolsImage(image_.file, image_.offset),
                            host.string(), "::/" + onImage});
    }

    testing_support::TempMachine machine_;
    disk_test::FatImage image_;
    std::vector<std::string> logos_;
    std::vector<std::vector<std::string>> candidates_;
};

// How a run that was to be killed ended.
enum class Ending { Killed, Finished };

Ending EndingOf(int status) {
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WEXITSTATUS(status) == 0)
        << "the run ended on its own with wait status " << status;
    return WIFSIGNALED(status) ? Ending::Killed : Ending::Finished;
}

// The environment of a run with `library` preloaded.
std::vector<std::string> Preloading(const char* library) {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The preloaded library comes before the sanitizer's run-time, which it does not mind.
    asan += ":verify_asan_link_order=0";
    return {std::string("LD_PRELOAD=") + library, "ASAN_OPTIONS=" + asan};
}

// Runs the silent run killed right after each sync of the medium in turn (KillAtSync), with
// `afterKill` after each kill (told when it came), until a run ends before its kill comes;
// returns how many were killed.
int KillAfterEachSync(const std::function<void(const std::string& when)>& afterKill) {
    int kills = 0;
    for (int sync = 1;; ++sync) {
        EXPECT_LE(sync, 40) << "more syncs than three writes make";
        if (sync > 40)
            return kills;
        std::vector<std::string> environment = Preloading(KILL_AT_SYNC_LIBRARY);
        environment.push_back("ZORVELIN_KILL_AT_SYNC=" + std::to_string(sync));
        ChildProcess run(SilentRun, environment);
        const std::optional<int> status = run.WaitFor(HangBound);
        EXPECT_TRUE(status) << "the run did not end within " << HangBound.count() << " s";
        if (!status || EndingOf(*status) == Ending::Finished)
            return kills;
        ++kills;
        afterKill("killed after sync " + std::to_string(sync));
    }
}

class ImageKillTrialTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype");
        machine.emplace(GetParam());
    }
    std::optional<ImageMachine> machine;
};

// A run dies right after each of its syncs of the medium in turn, which are the points between
// the steps of its writes, until a run ends before the kill comes: each death leaves lost
// clusters at worst and whole logos, and the next run leaves a clean file system.
TEST_P(ImageKillTrialTest, AKillBetweenAnyTwoStepsLeavesOnlyLostClusters) {
    const int kills = KillAfterEachSync([&](const std::string& when) {
        machine->ExpectSoundAfterKill(when);
        machine->ExpectCompleteRun("the run after the one " + when);
    });
    RecordProperty("kills", kills);
    // Each of the three replacements syncs at least after its record of what is in flight, its
    // chain, its entry and the freeing of its old chain; at most those and its data.
    EXPECT_GE(kills, 3 * 4);
    EXPECT_LE(kills, 3 * 5) << "a replacement syncs more than its steps need";
}

// Runs killed at random moments while they write, by a delay from their first write on the
// image up to the time from a whole run's first write to its last; two in a row each time, so that
// a kill also comes while a run finishes what the one before left.
TEST_P(ImageKillTrialTest, AKillAtAnyMomentLeavesOnlyLostClusters) {
    constexpr int Trials = 24;
    constexpr auto TimeBudget = 20s;
    // The first run also keeps the originals; later ones write as every trial does. The
    // shortest of three stands for them, since a sync of the medium now and then takes long.
    machine->ExpectCompleteRun("the first run");
    std::chrono::microseconds writing = std::chrono::hours(1);
    for (const char* run : {"the second run", "the third run", "the fourth run"})
        writing = std::min(writing, machine->ExpectCompleteRun(run));
    std::mt19937 random(20240601);
    std::uniform_int_distribution<long> delay(0, writing.count());
    int kills = 0;
    int killsInFlight = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int trial = 0; trial < Trials && std::chrono::steady_clock::now() - start < TimeBudget;
         ++trial) {
        const std::chrono::microseconds after(delay(random));
        Watch writes(machine->image().file, IN_MODIFY);
        ChildProcess run(SilentRun);
        writes.Next(run, HangBound);
        std::optional<int> status = run.WaitFor(after);
        if (!status) {
            run.Signal(SIGKILL);
            status = run.WaitFor(HangBound);
        }
        ASSERT_TRUE(status) << "a killed run did not end";
        const std::string when = "trial " + std::to_string(trial) + ", killed " +
                                 std::to_string(after.count()) + " µs after its first write";
        kills += EndingOf(*status) == Ending::Killed ? 1 : 0;
        killsInFlight += machine->InFlightRecords().empty() ? 0 : 1;
        machine->ExpectSoundAfterKill(when);
        if (trial % 2 == 1)
            machine->ExpectCompleteRun("the run after " + when);
    }
    machine->ExpectCompleteRun("the last run");
    RecordProperty("writing_us", static_cast<int>(writing.count()));
    RecordProperty("kills", kills);
    RecordProperty("kills_in_flight", killsInFlight);
    EXPECT_GE(kills, Trials / 4) << "most runs ended before their kill came";
}

INSTANTIATE_TEST_SUITE_P(FatTypes, ImageKillTrialTest, ::testing::Values(16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

// A machine whose disk is a qcow2 or VDI copy of its raw image, looked at after each run through
// the raw image that qemu-img makes of it again.
class QemuImageKillTrialTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype", "qemu-img", "qemu-nbd");
        machine.emplace(32);
        disk = machine->prefix() / ("win." + format);
        disk_test::MustRun({"qemu-img", "convert", "-f", "raw", "-O", format,
                            machine->image().file.string(), disk.string()});
        ImageMachine::LinkDriveC(machine->prefix(), disk);
    }

    // qemu-img finds nothing worse than leaked clusters after a kill, and nothing after a
    // complete run; the raw image then holds nothing worse than lost clusters, and whole logos.
    void LookAtImage(const std::string& when, bool killed) {
        ASSERT_TRUE(disk_test::AwaitQemuLockFree(disk)) << when << ": qemu-nbd stays";
        const disk_test::ToolRun check =
            disk_test::RunTool({"qemu-img", "check", "-f", format, disk.string()});
        // 0: clean; 3: leaked clusters only.
        EXPECT_TRUE(check.status == 0 || (killed && check.status == 3))
            << when << ": qemu-img check says " << check.status << "\n"
            << check.output;
        fs::remove(machine->image().file);
        disk_test::MustRun({"qemu-img", "convert", "-f", format, "-O", "raw", disk.string(),
                            machine->image().file.string()});
        machine->ExpectSoundAfterKill(when);
        if (!killed) {
            EXPECT_TRUE(machine->image().Check().clean) << when;
            EXPECT_EQ(machine->InFlightRecords(), std::vector<std::string>{}) << when;
        }
    }

    void CompleteRun(const std::string& when) {
        ChildProcess run(SilentRun);
        const std::optional<int> status = run.WaitFor(HangBound);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << when << ": " << run.Errors();
        LookAtImage(when, false);
    }

    const std::string format = GetParam();
    std::optional<ImageMachine> machine;
    fs::path disk;
};

// A run killed with its qemu-nbd at random moments, as a process group dies; a complete run
// after each.
TEST_P(QemuImageKillTrialTest, AKillOfTheRunAndItsQemuNbdLeavesOnlyLeakedAndLostClusters) {
    constexpr int Trials = 12;
    const auto start = std::chrono::steady_clock::now();
    CompleteRun("the first run");
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::mt19937 random(20270103);
    std::uniform_int_distribution<long> delay(0, whole.count());
    int kills = 0;
    for (int trial = 0; trial < Trials; ++trial) {
        const std::chrono::microseconds after(delay(random));
        ChildProcess run(SilentRun);
        std::optional<int> status = run.WaitFor(after);
        if (!status) {
            for (const pid_t server : disk_test::ChildrenOf(run.pid()))
                kill(server, SIGKILL);
            run.Signal(SIGKILL);
            status = run.WaitFor(HangBound);
            ++kills;
        }
        ASSERT_TRUE(status) << "a killed run did not end";
        const std::string when = "trial " + std::to_string(trial) + ", killed " +
                                 std::to_string(after.count()) + " µs after its start";
        LookAtImage(when, true);
        CompleteRun("the run after " + when);
    }
    RecordProperty("kills", kills);
    EXPECT_GE(kills, Trials / 4) << "most runs ended before their kill came";
}

// The run and its qemu-nbd die right after each flush of the image in turn (qemu-nbd's
// fdatasync), which are the points between the steps of its writes, until a run ends before the
// kill comes; a complete run after each.
TEST_P(QemuImageKillTrialTest, AKillRightAfterEachFlushLeavesOnlyLeakedAndLostClusters) {
    const int kills = KillAfterEachSync([&](const std::string& when) {
        LookAtImage(when, true);
        CompleteRun("the run after the one " + when);
    });
    RecordProperty("kills", kills);
    // Each of the three replacements flushes at least after its data, its chain, its entry and
    // the freeing of its old chain.
    EXPECT_GE(kills, 3 * 4);
}

INSTANTIATE_TEST_SUITE_P(Formats, QemuImageKillTrialTest, ::testing::Values("qcow2", "vdi"),
                         [](const auto& info) { return std::string(info.param); });

// While qemu-nbd serves the image, a silent run writes nothing to it and ends with the refusal;
// once it has gone, the run installs.
TEST(ImageHeldByQemuTest, ASilentRunLeavesTheImageAloneAndEnds) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype");
    if (!disk_test::HaveTool("qemu-nbd"))
        GTEST_SKIP() << "needs qemu-nbd (qemu-utils) to hold the image as a virtual machine does";
    ImageMachine machine(32);
    std::optional<disk_test::QemuServing> server(std::in_place, machine.image().file, "raw",
                                                 machine.prefix() / "nbd.sock");
    ASSERT_TRUE(server->holds()) << server->Output();
    const std::vector<std::uint8_t> before = disk_test::ReadHostFile(machine.image().file);

    ChildProcess held(SilentRun);
    const std::optional<int> status = held.WaitFor(HangBound);
    ASSERT_TRUE(status) << "the silent run hangs on a held image";
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_TRUE(disk_test::ReadHostFile(machine.image().file) == before)
        << "the image changed under qemu-nbd";
    // The refusal names the image and fails the run, so that a virtual machine started after it
    // (zorvelin -n -a && qemu-system-i386 ...) is not started on an image that is in use.
    EXPECT_EQ(held.Errors(), "zorvelin: The disk image " + machine.image().file.string() +
                                 " is in use by a running virtual machine\n");
    EXPECT_EQ(WEXITSTATUS(*status), 1);

    server.reset();
    machine.ExpectCompleteRun("the run after qemu-nbd ended");
}

// QEMU finds the qcow2 clean, and the raw image holds what it holds, for mtools and fsck.fat.
void CheckAndConvertBack(const fs::path& qcow2, const disk_test::FatImage& raw) {
    disk_test::MustRun({"qemu-img", "check", "-q", "-f", "qcow2", qcow2.string()});
    disk_test::MustRun(
        {"qemu-img", "convert", "-f", "qcow2", "-O", "raw", qcow2.string(), raw.file.string()});
}

// The same with the machine's disk a qcow2, which only QEMU's driver opens: the run is refused
// with the same words and leaves the image alone; once qemu-nbd has gone, the run installs
// through its own qemu-nbd, and the image stays a sound qcow2.
TEST(ImageHeldByQemuTest, ASilentRunLeavesAHeldQcow2AloneAndEnds) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype", "qemu-img", "qemu-nbd");
    ImageMachine machine(32);
    const fs::path qcow2 = machine.prefix() / "win.qcow2";
    disk_test::MustRun({"qemu-img", "convert", "-f", "raw", "-O", "qcow2",
                        machine.image().file.string(), qcow2.string()});
    fs::remove(machine.prefix() / "dosdevices" / "c:");
    fs::create_symlink(qcow2, machine.prefix() / "dosdevices" / "c:");
    std::optional<disk_test::QemuServing> server(std::in_place, qcow2, "qcow2",
                                                 machine.prefix() / "nbd.sock");
    ASSERT_TRUE(server->holds()) << server->Output();
    const std::vector<std::uint8_t> before = disk_test::ReadHostFile(qcow2);

    ChildProcess held(SilentRun);
    const std::optional<int> status = held.WaitFor(HangBound);
    ASSERT_TRUE(status) << "the silent run hangs on a held image";
    EXPECT_TRUE(disk_test::ReadHostFile(qcow2) == before) << "the image changed under qemu-nbd";
    EXPECT_EQ(held.Errors(), "zorvelin: The disk image " + qcow2.string() +
                                 " is in use by a running virtual machine\n");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;

    server.reset();
    ChildProcess unheld(SilentRun);
    const std::optional<int> ended = unheld.WaitFor(HangBound);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << unheld.Errors();
    EXPECT_FALSE(disk_test::QemuLockHeld(qcow2)) << "qemu-nbd outlived the run";
    CheckAndConvertBack(qcow2, machine.image());
    const disk_test::FsckReport report = machine.image().Check();
    EXPECT_TRUE(report.clean) << report.output;
    for (std::size_t slot = 0; slot < std::size(Slots); ++slot)
        EXPECT_TRUE(machine.IsCandidate(slot, machine.Logo(slot))) << Slots[slot].logo;
}

// Another program locks the image in the moment between the run's checks and its lock on its
// one write: a virtual machine then fails the run with the refusal, and nothing is written;
// another of our programs is waited for, and the run installs.
struct LockRace {
    const char* name;
    const char* who; // as the preloaded library takes it
    bool installs;
};

const LockRace LockRaces[] = {
    {"AVirtualMachine", "machine", false},
    {"AnotherOfOurWriters", "writer", true},
};

class LockRaceTest : public ::testing::TestWithParam<LockRace> {};

TEST_P(LockRaceTest, TheRunEndsAsTheLockSays) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype");
    ImageMachine machine(32);
    const std::vector<std::uint8_t> before = disk_test::ReadHostFile(machine.image().file);
    std::vector<std::string> environment = Preloading(LOCK_RACE_LIBRARY);
    environment.push_back(std::string("ZORVELIN_LOCK_RACE=") + GetParam().who);
    // The start-up picture alone: the race is met by the run's last write.
    ChildProcess run({ZORVELIN_PROGRAM, "-n", "-l"}, environment);
    const std::optional<int> status = run.WaitFor(HangBound);
    ASSERT_TRUE(status && WIFEXITED(*status)) << "wait status " << status.value_or(-1);
    if (GetParam().installs) {
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_EQ(run.Errors(), "");
        const disk_test::FsckReport report = machine.image().Check();
        EXPECT_TRUE(report.clean) << report.output;
        EXPECT_TRUE(machine.IsCandidate(0, machine.Logo(0)));
        return;
    }
    EXPECT_EQ(run.Errors(), "zorvelin: The disk image " + machine.image().file.string() +
                                " is in use by a running virtual machine\n");
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_TRUE(disk_test::ReadHostFile(machine.image().file) == before);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockRaceTest, ::testing::ValuesIn(LockRaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Two prefixes whose drives C: link to two names of one disk (an image file and a loop device
// on it; a whole disk and its partition), and a silent run from each at once: the runs take
// turns, each installs, and the file system stays clean.
enum class Name { Image, Disk, Partition };

struct TwoNames {
    const char* name;
    disk_test::Layout layout;
    Name first;
    Name second;
};

const TwoNames TwoNamesOfOneDisk[] = {
    {"ImageAndLoopDevice", disk_test::Layout::Bare, Name::Image, Name::Disk},
    {"DiskAndPartition", disk_test::Layout::Partitioned, Name::Disk, Name::Partition},
};

// Starts a silent run on the test's machine and one on `twin` at the same moment; both must
// end with status 0 and say nothing.
void ExpectBothSucceedAtOnce(const fs::path& twin, const std::string& when) {
    ChildProcess first(SilentRun);
    ChildProcess second(SilentRun, {"ZORVELIN_PREFIX=" + twin.string()});
    for (ChildProcess* run : {&first, &second}) {
        const std::optional<int> status = run->WaitFor(HangBound);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << when << ": wait status " << status.value_or(-1);
        EXPECT_EQ(run->Errors(), "") << when;
    }
}

class TwoNamesTest : public ::testing::TestWithParam<TwoNames> {};

TEST_P(TwoNamesTest, SilentRunsAtOnceTakeTurns) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype", "sfdisk", "losetup", "partx");
    constexpr int Trials = 10;
    const TwoNames& names = GetParam();
    ImageMachine machine(16, names.layout);
    const disk_test::LoopDevice loop(machine.image().file,
                                     names.layout == disk_test::Layout::Partitioned);
    REQUIRE_LOOP_DEVICE(loop);
    const auto pathOf = [&](Name name) {
        return name == Name::Image  ? machine.image().file
               : name == Name::Disk ? loop.disk()
                                    : loop.partition();
    };
    ImageMachine::LinkDriveC(machine.prefix(), pathOf(names.first));
    const fs::path twin = machine.TwinPrefix(pathOf(names.second));
    for (int trial = 0; trial < Trials; ++trial) {
        const std::string when = "trial " + std::to_string(trial);
        ExpectBothSucceedAtOnce(twin, when);
        machine.ExpectInstalled(when);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, TwoNamesTest, ::testing::ValuesIn(TwoNamesOfOneDisk),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with two prefixes whose drives C: link to one qcow2: the runs take turns through their
// own qemu-nbd, neither is taken for a virtual machine, and the image stays a sound qcow2.
TEST(QemuImageTurnsTest, SilentRunsAtOnceOnAQcow2TakeTurns) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype", "qemu-img", "qemu-nbd");
    constexpr int Trials = 5;
    ImageMachine machine(32);
    const fs::path qcow2 = machine.prefix() / "win.qcow2";
    const fs::path twin = machine.TwinPrefix(qcow2);
    disk_test::MustRun({"qemu-img", "convert", "-f", "raw", "-O", "qcow2",
                        machine.image().file.string(), qcow2.string()});
    ImageMachine::LinkDriveC(machine.prefix(), qcow2);
    for (int trial = 0; trial < Trials; ++trial) {
        const std::string when = "trial " + std::to_string(trial);
        ExpectBothSucceedAtOnce(twin, when);
        EXPECT_FALSE(disk_test::QemuLockHeld(qcow2)) << when << ": qemu-nbd outlived the runs";
        CheckAndConvertBack(qcow2, machine.image());
        machine.ExpectInstalled(when);
    }
}

} // namespace
