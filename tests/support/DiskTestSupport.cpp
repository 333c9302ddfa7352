/*
 * Makes FAT images with external command-line tools, reads them back through such tools, and
 * stages other users of an image: lock holders, a forked writer, and loop, RAM and FUSE devices.
 * Tools that run to completion go through RunToolWithInput, so they share one environment. The
 * makers return a FatImage (file, byte offset, length), and the mtools readers take it, so the
 * same checks work on bare and partitioned images. The loop, RAM and FUSE classes record in
 * unavailable_ why they could not be set up, and their destructors undo only what the constructor
 * managed to take.
 */
#include "support/DiskTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error/PlatformError.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/ReplacingWriter.h"
#include "platform/rtl/SmallFile.h"

namespace disk_test {

namespace {

// The system directories go last, so a program on the test's own PATH wins. An ordinary user's
// PATH may lack them, although mkfs.fat, sfdisk and losetup often live there.
std::string ToolPath() {
    const char* path = std::getenv("PATH");
    return std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
}

// What every tool here gets on top of the test's environment.
std::vector<std::string> ToolEnvironment() {
    return {"PATH=" + ToolPath(), "MTOOLS_SKIP_CHECK=1"};
}

// Strips blanks only, not tabs or line ends. Text with nothing but blanks is handled apart,
// because substr(npos) would throw. For "  AB " the first letter is at 2 and the last at 3, so the
// length is 3 - 2 + 1 = 2.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string MdirOutput(const FatImage& image, const std::string& directory) {
    return MustRun({"mdir", "-a", "-i", MtoolsImage(image.file, image.offset), "::/" + directory});
}

} // namespace

ToolRun RunTool(const std::vector<std::string>& argv) {
    return RunToolWithInput(argv, {});
}

ToolRun RunToolWithInput(const std::vector<std::string>& argv, const std::string& input) {
    testing_support::ChildProcess tool(argv, ToolEnvironment(),
                                       testing_support::OutputStreams::AllTogether, input);
    const testing_support::RunResult result = tool.Finish();
    return {result.exitStatus, result.output};
}

// The check is an EXPECT, so after a failure the test goes on and the caller still receives the
// failed tool's output; the parsers below must cope with that.
std::string MustRun(const std::vector<std::string>& argv) {
    const ToolRun run = RunTool(argv);
    std::string line;
    for (const std::string& arg : argv)
        line += arg + " ";
    EXPECT_EQ(run.status, 0) << line << "\n" << run.output;
    return run.output;
}

// Searches the path that the tools are given, not the test's own, so a tool found only in /sbin
// counts as present.
bool HaveTool(const std::string& name) {
    return !testing_support::FindOnPath(name, ToolPath()).empty();
}

ScratchTest::ScratchTest() {
    // mkdtemp writes the random letters over the X's in place, so it needs a string of its own to
    // change.
    std::string pattern = (fs::temp_directory_path() / "zorvelin-disk-XXXXXX").string();
    scratch_ = mkdtemp(pattern.data());
}

ScratchTest::~ScratchTest() {
    // The error_code form keeps remove_all from throwing out of the destructor; whatever cannot be
    // removed stays behind without failing the test.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

// The source works on this descriptor's number, so fd is declared before it: opened first, and
// closed only after the source is destroyed.
OpenImage::OpenImage(const fs::path& file) : fd(open(file.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_TRUE(fd.valid()) << file;
    source = std::make_unique<platform::disk::SectorSource>(fd.get(), file.string());
}

// The offset is in bytes: 1048576 gives "disk.img@@1048576", and 0 gives the plain file name.
std::string MtoolsImage(const fs::path& image, uint64_t offset) {
    return offset == 0 ? image.string() : image.string() + "@@" + std::to_string(offset);
}

std::vector<uint8_t> WriteSample(const fs::path& file, size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The same size and seed give the same bytes, so a test can compare against them later. The
    // arithmetic wraps at 32 bits, and bits 16 to 23 are taken because the low bits of such a
    // generator repeat quickly. Seed 0 starts at state 1, steps to 1103527590 and yields 0xC6
    // first.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    // The temporary stream closes at the end of the statement, so the bytes have left its buffer
    // before a tool opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

std::vector<uint8_t> ReadHostFile(const fs::path& file) {
    std::vector<uint8_t> bytes(fs::file_size(file));
    std::ifstream(file, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

FsckReport CheckFileSystem(const fs::path& image, uint64_t offset, uint64_t length) {
    fs::path target = image;
    if (offset != 0) {
        // The copy is counted in sectors, so offset and length must be multiples of 512: 1048576
        // becomes skip=2048. A file system at offset 0 is checked in place and its length is not
        // used.
        target = image.string() + ".partition";
        MustRun({"dd", "if=" + image.string(), "of=" + target.string(), "bs=512",
                 "skip=" + std::to_string(offset / 512), "count=" + std::to_string(length / 512),
                 "status=none"});
    }
    const ToolRun run = RunTool({"fsck.fat", "-n", target.string()});
    if (offset != 0)
        fs::remove(target);
    return {run.status == 0, run.output};
}

std::vector<std::string> FatImage::Mtools(const std::string& tool, const std::string& path) const {
    return {tool, "-i", MtoolsImage(file, offset), "::/" + path};
}

namespace {

// The size of the small file systems of each FAT type that the tests make, in KiB.
uint64_t FatKib(int fatBits) {
    // Anything other than 12 or 16 is taken as FAT32, here and in UsualPartitionType.
    return fatBits == 12 ? 4096 : fatBits == 16 ? 33792 : 40960;
}

uint8_t UsualPartitionType(int fatBits) {
    return fatBits == 12 ? 0x01 : fatBits == 16 ? 0x0E : 0x0C;
}

// mkfs.fat making a FAT file system of that type at `sectorOffset` of an existing image file.
void FormatAt(const fs::path& file, int fatBits, const std::string& label, const char* serial,
              uint64_t sectorOffset) {
    // Two units meet here: --offset counts 512-byte sectors, while the last argument counts KiB.
    // The size is given explicitly so that the file system ends with its partition instead of
    // running on to the end of the file.
    std::vector<std::string> format = {"mkfs.fat", "-F",  std::to_string(fatBits), "-n", label,
                                       "-i",       serial};
    // FAT32 needs at least 65525 clusters. With one sector to a cluster, 40960 KiB gives about
    // 80000; with two it would give only about 40000.
    if (fatBits == 32)
        format.insert(format.end(), {"-s", "1"});
    format.insert(format.end(), {"--offset=" + std::to_string(sectorOffset), file.string(),
                                 std::to_string(FatKib(fatBits))});
    MustRun(format);
}

// The file must already have its full size, since sfdisk checks the partitions against it. MustRun
// passes no input, so the status is checked here and the script is shown on failure.
void WritePartitionTable(const fs::path& file, const std::string& script) {
    const ToolRun run = RunToolWithInput({"sfdisk", "-q", file.string()}, script);
    EXPECT_EQ(run.status, 0) << script << run.output;
}

} // namespace

FatImage MakeFatImage(const fs::path& file, int fatBits, Layout layout, uint8_t partitionType) {
    FatImage image{file, 0, FatKib(fatBits) * 1024};
    if (layout == Layout::Bare) {
        std::vector<std::string> format = {
            "mkfs.fat", "-F", std::to_string(fatBits), "-n", "ZORVELIN", "-i", "1234ABCD"};
        if (fatBits == 32)
            format.insert(format.end(), {"-s", "1"});
        // With -C mkfs.fat creates the file itself, so unlike the partitioned case nothing has to
        // be made and sized first.
        format.insert(format.end(), {"-C", file.string(), std::to_string(FatKib(fatBits))});
        MustRun(format);
        return image;
    }
    // This offset, the script's start=2048 and FormatAt's 2048 are the same place (2048 * 512 =
    // 1048576) and must change together. The file ends exactly where the partition does: for
    // FAT16, size is 34603008 / 512 = 67584 sectors.
    image.offset = 1 << 20;
    std::ofstream{file};
    fs::resize_file(file, image.offset + image.length);
    char script[128];
    std::snprintf(script, sizeof script, "label: dos\nstart=2048, size=%llu, type=%x\n",
                  static_cast<unsigned long long>(image.length / 512),
                  partitionType == 0 ? UsualPartitionType(fatBits) : partitionType);
    WritePartitionTable(file, script);
    FormatAt(file, fatBits, "ZORVELIN", "1234ABCD", 2048);
    return image;
}

std::vector<FatImage> MakeMultiDriveImage(const fs::path& file,
                                          const std::vector<PartitionSpec>& partitions) {
    constexpr uint64_t kGap = 2048; // sectors before each partition: the MBR's or an EBR's room
    std::vector<FatImage> images(partitions.size());
    std::string primaries, logicals;
    uint64_t at = 0;
    // The first pass lays out the primary partitions, the second the logical ones behind them;
    // `at` is the first free sector throughout. Results go in by spec index, so mixed specs keep
    // their order. A FAT16 primary starts at 2048 and ends at 69632. A FAT12 logical one then
    // starts at 71680 and ends at 79872, inside an extended partition that starts at 69632 with
    // 10240 sectors.
    for (const bool logical : {false, true}) {
        const uint64_t extendedStart = at;
        for (size_t i = 0; i < partitions.size(); ++i) {
            const PartitionSpec& spec = partitions[i];
            if (spec.logical != logical)
                continue;
            const uint64_t start = at + kGap;
            const uint64_t sectors = FatKib(spec.fatBits) * 2;
            images[i] = FatImage{file, start * 512, sectors * 512};
            char line[96];
            std::snprintf(line, sizeof line, "start=%llu, size=%llu, type=%x%s\n",
                          static_cast<unsigned long long>(start),
                          static_cast<unsigned long long>(sectors),
                          UsualPartitionType(spec.fatBits), spec.active ? ", bootable" : "");
            (logical ? logicals : primaries) += line;
            at = start + sectors;
        }
        // The extended partition's line is added behind the primaries and so before the logical
        // lines, which need it to lie in. It takes one of the MBR's four entries, which leaves
        // room for at most three primaries beside it.
        if (logical && !logicals.empty()) {
            char line[80];
            std::snprintf(line, sizeof line, "start=%llu, size=%llu, type=5\n",
                          static_cast<unsigned long long>(extendedStart),
                          static_cast<unsigned long long>(at - extendedStart));
            primaries += line;
        }
    }
    std::ofstream{file};
    fs::resize_file(file, at * 512);
    WritePartitionTable(file, "label: dos\n" + primaries + logicals);
    for (size_t i = 0; i < partitions.size(); ++i) {
        char serial[16];
        // Gives each file system its own serial of eight hex digits, 1234ABC0, 1234ABC1 and so on,
        // so that they can be told apart.
        std::snprintf(serial, sizeof serial, "1234%04zX", 0xABC0 + i);
        FormatAt(file, partitions[i].fatBits, partitions[i].label, serial, images[i].offset / 512);
    }
    return images;
}

std::string MdirLine(const FatImage& image, const std::string& directory, const std::string& name) {
    const std::string listing =
        MustRun({"mdir", "-a", "-i", MtoolsImage(image.file, image.offset), "::/" + directory});
    std::istringstream lines(listing);
    std::string line;
    // The name may match anywhere in a line and the first hit wins, so a short name can also hit a
    // longer one listed earlier, or the heading.
    while (std::getline(lines, line))
        if (line.find(name) != std::string::npos)
            return line;
    return {};
}

void PopulateSampleTree(const FatImage& image, const fs::path& scratch) {
    // Parents come before their children, because mmd makes one level at a time.
    for (const char* directory : {"WINDOWS", "WINDOWS/System", "Program Files",
                                  "Program Files/Accessories Long Name", "Many"})
        MustRun(image.Mtools("mmd", directory));
    struct Sample {
        const char* path;
        size_t size;
        const char* attributes;
    };
    const Sample samples[] = {
        {"readme.txt", 1, ""},
        {"UPPER.TXT", 511, ""},
        {"Mixed Case File.bmp", 129078, ""},
        {"WINDOWS/Logow.sys", 129078, ""},
        {"WINDOWS/LOGOS.SYS", 0, ""},
        {"WINDOWS/System/a.b.c.d", 700, ""},
        {"Program Files/a very long file name that spans several entries of the directory.text",
         513, ""},
        {"Program Files/Accessories Long Name/x", 1, ""},
        {"hidden.sys", 512, "+h"},
        {"system.dat", 4097, "+s +h"},
        {"readonly.ini", 33, "+r"},
        {"noarch.txt", 5, "-a"},
    };
    uint8_t seed = 1;
    const fs::path host = scratch / "sample";
    for (const Sample& sample : samples) {
        // The one host file is overwritten for each sample, and the name on the image comes from
        // mcopy's target. The growing seed gives the files different contents, so a mix-up of two
        // files of equal size shows.
        WriteSample(host, sample.size, seed++);
        MustRun({"mcopy", "-i", MtoolsImage(image.file, image.offset), host.string(),
                 std::string("::/") + sample.path});
        std::string attributes = sample.attributes;
        // Attributes are two characters with a blank between, hence the step of 3: "+s +h" gives
        // "+s" at 0 and "+h" at 3, and an empty string runs nothing.
        for (size_t at = 0; at < attributes.size(); at += 3)
            MustRun({"mattrib", "-i", MtoolsImage(image.file, image.offset),
                     attributes.substr(at, 2), std::string("::/") + sample.path});
    }
    const fs::path many = scratch / "many";
    fs::create_directories(many);
    std::vector<std::string> copy = {"mcopy", "-i", MtoolsImage(image.file, image.offset)};
    // Each of these names takes two long-name entries and a short one. With "." and ".." that
    // makes 122 slots of 32 bytes, 3904 bytes, so the directory spans several clusters when they
    // are small: eight of 512 bytes.
    for (int i = 0; i < 40; ++i) {
        const fs::path file = many / ("File number " + std::to_string(i) + ".txt");
        WriteSample(file, 100, seed++);
        copy.push_back(file.string());
    }
    copy.push_back("::/Many/");
    MustRun(copy);
}

std::ostream& operator<<(std::ostream& out, const MtoolsEntry& entry) {
    char attributes[8];
    std::snprintf(attributes, sizeof attributes, "0x%02X", entry.attributes);
    return out << "{\"" << entry.name << "\", " << entry.size << ", " << attributes << "}";
}

std::vector<MtoolsEntry> MtoolsListing(const FatImage& image, const std::string& directory) {
    // mdir -a: "BASE     EXT   size date time  long name", or "<DIR>" for the size.
    std::vector<MtoolsEntry> entries;
    std::istringstream lines(MdirOutput(image, directory));
    for (std::string line; std::getline(lines, line);) {
        // Headings and totals start with a blank or with "Directory for". The length check also
        // keeps the fixed columns below in range: the base name in 0 to 7, the extension in 9 to
        // 11, the rest from 12.
        if (line.size() < 12 || line[0] == ' ' || line.starts_with("Directory for "))
            continue;
        const std::string base = Trimmed(line.substr(0, 8));
        const std::string extension = Trimmed(line.substr(9, 3));
        std::istringstream rest(line.substr(12));
        std::string size, date, time, longName;
        rest >> size >> date >> time;
        std::getline(rest, longName);
        MtoolsEntry entry;
        entry.name = Trimmed(longName);
        // Without a long name the short one is put together: "README" and "TXT" give "README.TXT",
        // while a name without an extension gets no dot.
        if (entry.name.empty())
            entry.name = extension.empty() ? base : base + "." + extension;
        if (size == "<DIR>")
            entry.attributes = 0x10;
        else
            entry.size = std::stoull(size);
        entries.push_back(entry);
    }
    // mattrib: "  A  SHR     ::/path", one line an entry in the same order.
    const std::string prefix = "::/" + directory + (directory.empty() ? "" : "/");
    // No shell is involved, so the "*" reaches mattrib as it is and is expanded inside the image.
    std::istringstream attributeLines(
        MustRun({"mattrib", "-i", MtoolsImage(image.file, image.offset), prefix + "*"}));
    std::map<std::string, int> attributes;
    for (std::string line; std::getline(attributeLines, line);) {
        // The letters read below stand in columns 2 to 7, so a path that begins before column 8
        // marks a line of another form.
        const size_t path = line.find(prefix);
        if (path == std::string::npos || path < 8)
            continue;
        // Turns the letters into DOS attribute bits, keyed by the name behind the directory: "  A
        // SHR     ::/x" gives 0x20 + 0x04 + 0x02 + 0x01 = 0x27 for "x".
        attributes[line.substr(path + prefix.size())] =
            (line[2] == 'A' ? 0x20 : 0) | (line[5] == 'S' ? 0x04 : 0) |
            (line[6] == 'H' ? 0x02 : 0) | (line[7] == 'R' ? 0x01 : 0);
    }
    // The two listings are joined by name. A name that mattrib lacks fails the test, and the entry
    // then keeps just what mdir told.
    for (MtoolsEntry& entry : entries) {
        EXPECT_TRUE(attributes.contains(entry.name)) << "mattrib does not show " << entry.name;
        entry.attributes |= attributes[entry.name];
    }
    return entries;
}

uint64_t MtoolsFreeBytes(const FatImage& image) {
    // "                         34 494 464 bytes free", with blanks between the thousands.
    std::istringstream lines(MdirOutput(image, ""));
    for (std::string line; std::getline(lines, line);) {
        const size_t end = line.find(" bytes free");
        if (end == std::string::npos)
            continue;
        // Keeping only the digits joins the groups: "34 494 464" becomes 34494464.
        std::string digits;
        for (char c : line.substr(0, end))
            if (c >= '0' && c <= '9')
                digits += c;
        return std::stoull(digits);
    }
    ADD_FAILURE() << "mdir does not tell the free bytes";
    return 0;
}

// Takes one to four bytes, the lowest first: 78 56 reads as 0x5678. They must lie within the file,
// since get() gives -1 past the end and that would set the upper bits.
uint32_t ReadLe(const fs::path& file, uint64_t offset, int bytes) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(in.get()) << (8 * i);
    return value;
}

void WriteLe(const fs::path& file, uint64_t offset, uint32_t value, int bytes) {
    // Opening for reading as well keeps the rest of the image; a stream opened for output alone
    // would cut the file to nothing.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>(value >> (8 * i)));
}

uint32_t FirstClusterOf(const FatImage& image, const std::string& path) {
    const std::string chain = MustRun(image.Mtools("mshowfat", path));
    // stoul stops at the first character that is no digit, so "<2-65>" gives 2. The 0 returned
    // after a failure cannot pass for a real cluster, as data clusters start at 2.
    const size_t open = chain.find('<');
    EXPECT_NE(open, std::string::npos) << chain;
    return open == std::string::npos ? 0
                                     : static_cast<uint32_t>(std::stoul(chain.substr(open + 1)));
}

namespace {

// The bytes that QEMU locks in every image it opens.
struct flock QemuLockRange(short type) {
    // Shared by the query and the lock, so both mean the same bytes. The braces zero l_pid, which
    // the F_OFD_ commands require.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 100;
    lock.l_len = 200;
    return lock;
}

} // namespace

std::vector<pid_t> ChildrenOf(pid_t parent) {
    // This is the list of the parent's main thread, whose id is the process id. A process that is
    // gone gives an empty result.
    std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;)
        children.push_back(child);
    return children;
}

bool QemuLockHeld(const fs::path& image) {
    const platform::UniqueFd fd(open(image.c_str(), O_RDONLY | O_CLOEXEC));
    // Asks whether an exclusive lock would fit, without taking it; only an exclusive one conflicts
    // with shared locks as well as exclusive ones. The kernel sets l_type to F_UNLCK when nothing
    // is in the way and otherwise describes the holder. The fresh open makes locks held elsewhere
    // in this same process count too. An image that cannot be opened counts as not locked.
    struct flock lock = QemuLockRange(F_WRLCK);
    return fd.valid() && fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool AwaitQemuLockFree(const fs::path& image, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The lock is looked at before the clock, so a free image gives true whatever the limit.
    while (QemuLockHeld(image)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QemuStyleLock::QemuStyleLock(const fs::path& image) : fd_(open(image.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock = QemuLockRange(F_RDLCK);
    // F_OFD_SETLK does not wait: held_ stays false if an exclusive lock is in the way. The lock
    // belongs to this open file, not to the process, so other opens in the same process see it,
    // and it goes when fd_ closes.
    held_ = fd_.valid() && fcntl(fd_.get(), F_OFD_SETLK, &lock) == 0;
}

std::string RefusalOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const platform::PlatformError& error) {
        return error.what();
    }
    return {};
}

// The ASSERT macros return from the function and so need it to be void, which is why the samples
// come back through `writes`. A caller still runs on after such a failure.
void WriteInTurnWithAnotherProgram(const fs::path& scratch,
                                   const std::function<void()>& beforeWriting, TurnWrites& writes) {
    constexpr size_t kLogoBytes = 129078;
    // This process uses the drive before the other one writes, so the read further down shows
    // whether it notices a change made behind its back.
    ASSERT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys"));
    ASSERT_NO_THROW(platform::ReadSmallFile("C:\\WINDOWS\\LOGOS.SYS", 1 << 20));
    // Filled before the fork, so the child has the same bytes in its copy of memory. Theirs is
    // three times as long, 387234 bytes, and the seeds differ, so neither can pass for the other.
    writes.theirs = WriteSample(scratch / "theirs", 3 * kLogoBytes, 21);
    writes.ours = WriteSample(scratch / "ours", kLogoBytes, 22);
    const pid_t writer = fork();
    if (writer == 0) {
        beforeWriting();
        try {
            platform::ReplaceFile("C:\\Their file.bin", writes.theirs,
                                  {platform::IfMissing::Create});
            platform::ReplaceFile("C:\\WINDOWS\\LOGOS.SYS", writes.theirs);
        } catch (...) {
            // _exit ends the child at once, so the copied test program neither runs on with
            // further tests nor flushes output buffers inherited from the parent.
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    // Waiting here makes the writes take turns: nothing below runs until the child has finished
    // and reported success.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(platform::ReadSmallFile("C:\\WINDOWS\\Logos.sys", 1 << 20) == writes.theirs);
    platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", writes.ours);
    platform::ReplaceFile("C:\\Our file.bin", writes.ours, {platform::IfMissing::Create});
}

BackgroundTool::BackgroundTool(const std::vector<std::string>& argv)
    : child_(argv, ToolEnvironment(), testing_support::OutputStreams::AllTogether) {
    EXPECT_TRUE(child_.started()) << "cannot start " << argv.front();
}

BackgroundTool::~BackgroundTool() {
    // Asked to end, as a tool is at the end of a session; killed if it will not.
    child_.Signal(SIGTERM);
    child_.WaitFor(std::chrono::seconds(20));
}

QemuServing::QemuServing(const fs::path& image, const std::string& format, const fs::path& socket)
    : server_({"qemu-nbd", "--socket=" + socket.string(), "--format=" + format, image.string()}) {
    // Both are asked for because neither proves the other. The wait also ends when qemu-nbd itself
    // ends, and holds_ is then false.
    holds_ = server_.WaitFor([&] { return fs::exists(socket) && QemuLockHeld(image); });
}

// The early returns leave disk_ empty, which tells the destructor that there is nothing to detach.
LoopDevice::LoopDevice(const fs::path& image, bool partitioned) {
    if (geteuid() != 0) {
        unavailable_ = "needs root to attach a loop device";
        return;
    }
    if (!fs::exists("/dev/loop-control")) {
        unavailable_ = "this machine has no loop devices";
        return;
    }
    const ToolRun attached = RunTool({"losetup", "-f", "--show", "-P", image.string()});
    if (attached.status != 0) {
        unavailable_ = "losetup cannot attach a loop device: " + attached.output;
        return;
    }
    // The output includes a line end, which Trimmed does not strip, so only the first line is
    // taken as the device name.
    disk_ = Trimmed(attached.output.substr(0, attached.output.find('\n')));
    // Some kernels leave the scan of partitions to udev, which a test machine may not run.
    if (partitioned && !fs::exists(partition()))
        RunTool({"partx", "-a", disk_.string()});
    // disk_ stays set here, so a device without its partition is reported as unavailable but is
    // still detached.
    if (partitioned && !fs::is_block_file(partition()))
        unavailable_ = "the kernel shows no partition of " + disk_.string();
}

LoopDevice::~LoopDevice() {
    if (!disk_.empty()) {
        const ToolRun detached = RunTool({"losetup", "-d", disk_.string()});
        EXPECT_EQ(detached.status, 0) << detached.output;
    }
}

namespace {

constexpr const char* kRamDisk = "/sys/block/zram0";

bool WriteSysFile(const std::string& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    // The text sits in the stream's buffer until now; without the flush, a refusal by the kernel
    // would come after the result was returned.
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

RamDisk::RamDisk(const fs::path& image) {
    if (geteuid() != 0 || !fs::exists(std::string(kRamDisk) + "/disksize")) {
        unavailable_ = "needs root and the zram module for a block device without a file";
        return;
    }
    // Test programs that run at once take turns with the one device.
    turn_ = platform::UniqueFd(
        open("/tmp/zorvelin-test-zram0.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // Waits until the other test programs are done. The lock lives as long as turn_, which is
    // closed after the destructor's body has reset the device, so the next in line finds it
    // unused. Close-on-exec keeps tools started meanwhile from holding the lock longer.
    if (!turn_ || flock(turn_.get(), LOCK_EX) != 0) {
        unavailable_ = "cannot take a turn with /dev/zram0";
        return;
    }
    // Looked at only with the turn taken, as another test could otherwise claim the device between
    // this check and the new size. A size that cannot be read stays empty and also counts as in
    // use.
    std::string size;
    std::ifstream(std::string(kRamDisk) + "/disksize") >> size;
    if (size != "0") {
        unavailable_ = "/dev/zram0 is in use";
        return;
    }
    const std::vector<uint8_t> bytes = ReadHostFile(image);
    if (!WriteSysFile(std::string(kRamDisk) + "/disksize", std::to_string(bytes.size()))) {
        unavailable_ = "cannot give /dev/zram0 a size";
        return;
    }
    // Set as soon as the device has a size, so that the destructor resets it even when the copy
    // below fails.
    device_ = "/dev/zram0";
    const platform::UniqueFd fd(open(device_.c_str(), O_WRONLY | O_CLOEXEC));
    const bool copied =
        fd && write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        fsync(fd.get()) == 0;
    if (!copied)
        unavailable_ = "cannot copy the image onto /dev/zram0";
}

RamDisk::~RamDisk() {
    if (!device_.empty()) {
        // The reset frees the memory and puts the size back to 0, the state the next test looks
        // for.
        EXPECT_TRUE(WriteSysFile(std::string(kRamDisk) + "/reset", "1"));
    }
}

void RamDisk::CopyTo(const fs::path& file) const {
    std::ifstream device(device_, std::ios::binary);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << device.rdbuf();
}

FuseMount::FuseMount(const fs::path& medium, const fs::path& point, bool namesMedium) {
    if (!HaveTool("fusefat") || !fs::exists("/dev/fuse")) {
        unavailable_ = "needs fusefat and /dev/fuse";
        return;
    }
    fs::create_directories(point);
    const std::string options = namesMedium ? "rw+,fsname=" + medium.string() : "rw+";
    const ToolRun mounted = RunTool({"fusefat", "-o", options, medium.string(), point.string()});
    // The mount table decides, not the tool's exit status. The blanks around the path keep /tmp/m
    // from matching /tmp/mnt. The path must be written as the kernel lists it: absolute, and
    // without blanks, which the table shows as escapes.
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" " + point.string() + " ") != std::string::npos)
            point_ = point;
    if (point_.empty())
        unavailable_ = "fusefat cannot mount " + medium.string() + ": " + mounted.output;
}

FuseMount::~FuseMount() {
    if (!point_.empty()) {
        const ToolRun unmounted = RunTool({"umount", point_.string()});
        EXPECT_EQ(unmounted.status, 0) << unmounted.output;
    }
}

// Built from the bottom up, as each layer refers to the one below; the members are declared in the
// same order, so they are destroyed from the top down.
OpenVolume::OpenVolume(const FatImage& fatImage) : image(fatImage.file) {
    window = std::make_unique<platform::disk::PartitionWindow>(*image.source, fatImage.offset,
                                                               fatImage.length);
    volume = std::make_unique<platform::disk::FatVolume>(*window);
}

std::vector<uint32_t> ClustersOf(const FatImage& image, const std::string& path) {
    const std::string output = MustRun(image.Mtools("mshowfat", path));
    std::vector<uint32_t> clusters;
    // Expands the runs in chain order: "<2-65> <70-71>" gives 64 + 2 = 66 clusters, and a run
    // without a dash gives one. Output without any run gives an empty list and, unlike
    // FirstClusterOf, no failure.
    for (size_t open = output.find('<'); open != std::string::npos;
         open = output.find('<', open + 1)) {
        const size_t close = output.find('>', open);
        const std::string run = output.substr(open + 1, close - open - 1);
        const size_t dash = run.find('-');
        const uint32_t first = std::stoul(run.substr(0, dash));
        const uint32_t last = dash == std::string::npos ? first : std::stoul(run.substr(dash + 1));
        for (uint32_t cluster = first; cluster <= last; ++cluster)
            clusters.push_back(cluster);
    }
    return clusters;
}

} // namespace disk_test
