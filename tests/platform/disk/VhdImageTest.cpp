// VHD images made by qemu-img, fixed and dynamic: read as the raw disk they came from, and
// written so that qemu-img reads back exactly what the same writes make of the raw disk; hostile
// and damaged dynamic VHDs, and deaths while a dynamic VHD grows.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/disk/DiskStack.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::Container;
using platform::disk::DiskStack;
using platform::disk::FatVolume;

struct NullJournal : platform::disk::InFlightJournal {
    void Begin(const platform::disk::InFlightRecord&) override {}
    void End() override {}
};

const platform::disk::DosTime kStamp{0x2B2B, 0x6000};

// A file larger than the blocks qemu-img allocates for the sample tree: written, it reaches
// blocks that the VHD has not allocated yet.
std::vector<uint8_t> LargeContent() {
    std::vector<uint8_t> large(5 << 20);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    return large;
}

void ReplaceLarge(FatVolume& volume) {
    NullJournal journal;
    volume.ReplaceContent("noarch.txt", LargeContent(), kStamp, 0x20, journal);
}

// The same writes, on any volume: replacements that need fresh clusters (the large one reaches
// past the blocks a dynamic VHD has allocated), a new file and an attribute.
void ApplyWrites(FatVolume& volume, const std::vector<uint8_t>& logo) {
    NullJournal journal;
    volume.ReplaceContent("WINDOWS/Logow.sys", logo, kStamp, 0x20, journal);
    ReplaceLarge(volume);
    volume.CreateFile("Program Files/New logo file.bmp", logo, kStamp, 0x20, journal);
    volume.SetAttributes("readme.txt", 0x21);
}

void ConvertToVhd(const fs::path& raw, const fs::path& vhd, const std::string& subformat) {
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=" + subformat,
             raw.string(), vhd.string()});
}

// The disk that qemu-img reads from the VHD, as a raw image beside it.
FatImage QemuCopy(const fs::path& vhd, const FatImage& raw) {
    const fs::path back = vhd.string() + ".back.img";
    MustRun({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd.string(), back.string()});
    return FatImage{back, raw.offset, raw.length};
}

// qemu-img reads the VHD as exactly the raw disk (its geometry may round the size up: with
// zeros past the raw disk).
void ExpectQemuReadsAs(const fs::path& vhd, const FatImage& raw) {
    std::vector<uint8_t> backBytes = ReadHostFile(QemuCopy(vhd, raw).file);
    const std::vector<uint8_t> rawBytes = ReadHostFile(raw.file);
    ASSERT_GE(backBytes.size(), rawBytes.size());
    EXPECT_TRUE(std::all_of(backBytes.begin() + static_cast<std::ptrdiff_t>(rawBytes.size()),
                            backBytes.end(), [](uint8_t b) { return b == 0; }));
    backBytes.resize(rawBytes.size());
    EXPECT_TRUE(backBytes == rawBytes);
}

// `qemu-img check` opens the image; it has no checks for VHD, and says so once it has opened it.
void ExpectQemuOpens(const fs::path& vhd) {
    const ToolRun check = RunTool({"qemu-img", "check", "-f", "vpc", vhd.string()});
    EXPECT_TRUE(
        check.status == 0 ||
        (check.status == 63 && check.output.find("does not support checks") != std::string::npos))
        << check.output;
}

class VhdImageTest : public ScratchTest,
                     public ::testing::WithParamInterface<std::tuple<const char*, Layout>> {};

TEST_P(VhdImageTest, ReadsAndWritesAsTheRawDisk) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy", "qemu-img", "fsck.fat");
    const FatImage raw = MakeFatImage(Scratch("raw.img"), 16, std::get<1>(GetParam()));
    PopulateSampleTree(raw, Scratch(""));
    const fs::path vhd = Scratch("disk.vhd");
    ConvertToVhd(raw.file, vhd, std::get<0>(GetParam()));
    const std::vector<uint8_t> logo = WriteSample(Scratch("logo"), 129078, 77);
    const uintmax_t sizeBefore = fs::file_size(vhd);
    {
        OpenImage image(vhd);
        DiskStack stack(image.fd.get(), vhd.string());
        EXPECT_EQ(stack.container(), std::string(std::get<0>(GetParam())) == "fixed"
                                         ? Container::VhdFixed
                                         : Container::VhdDynamic);
        EXPECT_EQ(stack.place().offset, raw.offset);
        EXPECT_TRUE(Text(stack.volume().ReadFile("windows/logow.sys", 200000)) ==
                    MustRun(raw.Mtools("mtype", "WINDOWS/Logow.sys")));
        EXPECT_EQ(stack.volume().List("Many").size(), 40u);
        ApplyWrites(stack.volume(), logo);
    }
    {
        OpenVolume onRaw(raw);
        ApplyWrites(*onRaw.volume, logo);
    }
    const bool dynamic = std::string(std::get<0>(GetParam())) == "dynamic";
    EXPECT_EQ(fs::file_size(vhd) > sizeBefore, dynamic) << "appended blocks";
    // qemu-img reads the VHD back; the disk it holds is the raw disk with the same writes.
    ExpectQemuReadsAs(vhd, raw);
    const FsckReport report = raw.Check();
    EXPECT_TRUE(report.clean) << report.output;
    EXPECT_TRUE(MustRun(raw.Mtools("mtype", "Program Files/New logo file.bmp")) == Text(logo));
    MustRun({"qemu-img", "info", "-f", "vpc", vhd.string()});
}

INSTANTIATE_TEST_SUITE_P(Kinds, VhdImageTest,
                         ::testing::Combine(::testing::Values("fixed", "dynamic"),
                                            ::testing::Values(Layout::Bare, Layout::Partitioned)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Layout::Bare ? "Bare"
                                                                             : "Partitioned");
                         });

// The bytes of a dynamic VHD, changed where the format puts its fields (big-endian), each
// checksum made right again so that only the change is wrong; the BAT has no checksum. Read
// from the footer's copy at the start, as QEMU reads them.
class VhdBytes {
  public:
    explicit VhdBytes(fs::path file) : file_(std::move(file)), bytes_(ReadHostFile(file_)) {}
    void Save() const {
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes_.data()),
                   static_cast<std::streamsize>(bytes_.size()));
    }

    uint64_t size() const { return bytes_.size(); }
    uint64_t headerAt() const { return Field(16, 8); }
    uint64_t tableAt() const { return Field(headerAt() + 16, 8); }
    uint32_t Entry(uint32_t index) const {
        return static_cast<uint32_t>(Field(tableAt() + 4 * index, 4));
    }
    void SetEntry(uint32_t index, uint64_t sector) { SetField(tableAt() + 4 * index, 4, sector); }
    // Lays the disk out again in blocks of `bytes` as QEMU reads blocks under 4096 bytes (with
    // no sector bitmap): the BAT just past the header, as many entries as the disk needs, and
    // only the first block allocated, holding the disk's first bytes.
    void Reblock(uint32_t bytes) {
        const uint64_t entries = (Field(48, 8) + bytes - 1) / bytes;
        const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(Entry(0) * 512 + 512);
        const std::vector<uint8_t> block(first, first + bytes);
        const std::vector<uint8_t> footer(bytes_.end() - 512, bytes_.end());
        const uint64_t blockAt = (tableAt() + entries * 4 + 511) / 512 * 512;
        bytes_.resize(tableAt());
        bytes_.resize(blockAt, 0xFF);
        bytes_.insert(bytes_.end(), block.begin(), block.end());
        bytes_.insert(bytes_.end(), footer.begin(), footer.end());
        SetEntry(0, blockAt / 512);
        SetField(headerAt() + 28, 4, entries);
        SetField(headerAt() + 32, 4, bytes);
        MakeChecksumRight(headerAt(), 1024, 36);
    }
    // A byte of the footer at `at` changed where it holds nothing: only its checksum is wrong.
    void BreakFooter(uint64_t at) { bytes_.at(at + 100) ^= 0x5A; }
    void ZeroFooterAtTheEnd() { std::fill(bytes_.end() - 512, bytes_.end(), 0); }
    void SetDiskSizeInTheCopy(uint64_t size) {
        SetField(48, 8, size);
        SetField(40, 8, size);
        MakeChecksumRight(0, 512, 64);
    }

  private:
    uint64_t Field(uint64_t at, int width) const {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | bytes_.at(at + i);
        return value;
    }
    void SetField(uint64_t at, int width, uint64_t value) {
        for (int i = width - 1; i >= 0; --i, value >>= 8)
            bytes_.at(at + i) = static_cast<uint8_t>(value);
    }
    void MakeChecksumRight(uint64_t start, uint64_t length, uint64_t checksumAt) {
        SetField(start + checksumAt, 4, 0);
        uint32_t sum = 0;
        for (uint64_t i = start; i < start + length; ++i)
            sum += bytes_[i];
        SetField(start + checksumAt, 4, ~sum);
    }

    fs::path file_;
    std::vector<uint8_t> bytes_;
};

// A dynamic VHD of the sample tree, made by qemu-img from a bare FAT16 disk: its first 2 MB
// block is allocated (block 0, just past the BAT), the others are not.
class DynamicVhdTest : public ScratchTest {
  protected:
    DynamicVhdTest() : raw_(MakeFatImage(Scratch("raw.img"), 16, Layout::Bare)) {
        PopulateSampleTree(raw_, Scratch(""));
        ConvertToVhd(raw_.file, vhd_, "dynamic");
    }

    const FatImage raw_;
    const fs::path vhd_ = Scratch("disk.vhd");
};

struct HostileVhd {
    const char* name;
    void (*change)(VhdBytes& vhd);
    const char* refusal;
    // QEMU reads (and would write) the image as it is; it refuses blocks past the end and a
    // damaged copy of the footer.
    bool qemuOpens = true;
};

class HostileVhdTest : public DynamicVhdTest, public ::testing::WithParamInterface<HostileVhd> {};

// A write to one of two parts that lie over each other would change the other, as would any
// guess at a layout that VHD programs read differently: such an image is refused by name when
// it is opened, before anything is written.
TEST_P(HostileVhdTest, IsRefusedByNameWhenOpened) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "qemu-img");
    VhdBytes bytes(vhd_);
    ASSERT_NE(bytes.Entry(0), 0xFFFFFFFFu);
    ASSERT_EQ(bytes.Entry(1), 0xFFFFFFFFu);
    GetParam().change(bytes);
    bytes.Save();
    if (GetParam().qemuOpens)
        ExpectQemuOpens(vhd_);
    const std::vector<uint8_t> before = ReadHostFile(vhd_);
    std::string refusal;
    try {
        OpenImage image(vhd_);
        DiskStack stack(image.fd.get(), vhd_.string());
    } catch (const platform::PlatformError& error) {
        refusal = error.what();
    }
    EXPECT_EQ(refusal.rfind(vhd_.string() + ": " + GetParam().refusal, 0), 0u) << refusal;
    EXPECT_TRUE(ReadHostFile(vhd_) == before);
}

const HostileVhd kHostileVhds[] = {
    {"EqualEntries", [](VhdBytes& vhd) { vhd.SetEntry(1, vhd.Entry(0)); },
     "the VHD's block 1 lies over its block 0"},
    {"PartialOverlap", [](VhdBytes& vhd) { vhd.SetEntry(1, vhd.Entry(0) + 8); },
     "the VHD's block 1 lies over its block 0", false},
    {"EarlierEntryLater",
     [](VhdBytes& vhd) {
         vhd.SetEntry(1, vhd.Entry(0));
         vhd.SetEntry(0, vhd.Entry(0) + 8);
     },
     "the VHD's block 0 lies over its block 1", false},
    {"BlockOverTheTable", [](VhdBytes& vhd) { vhd.SetEntry(1, vhd.tableAt() / 512); },
     "the VHD's block 1 lies over its block table"},
    {"BlockOverTheHeader", [](VhdBytes& vhd) { vhd.SetEntry(1, vhd.headerAt() / 512); },
     "the VHD's block 1 lies over its dynamic header"},
    {"BlockOverTheFooterCopy", [](VhdBytes& vhd) { vhd.SetEntry(1, 0); },
     "the VHD's block 1 lies over its footer copy at the start"},
    {"BlockOverTheFooter", [](VhdBytes& vhd) { vhd.SetEntry(0, vhd.size() / 512 - 2); },
     "the VHD's block 0 lies over its footer at the end", false},
    {"BlockPastTheEnd", [](VhdBytes& vhd) { vhd.SetEntry(0, vhd.size() / 512 + 4); },
     "the VHD's block 0 reaches past the end of the file", false},
    {"Blocks512", [](VhdBytes& vhd) { vhd.Reblock(512); },
     "the VHD's blocks of 512 bytes are too small"},
    {"Blocks1024", [](VhdBytes& vhd) { vhd.Reblock(1024); },
     "the VHD's blocks of 1024 bytes are too small"},
    {"Blocks2048", [](VhdBytes& vhd) { vhd.Reblock(2048); },
     "the VHD's blocks of 2048 bytes are too small"},
    {"FootersDisagree", [](VhdBytes& vhd) { vhd.SetDiskSizeInTheCopy(4 << 20); },
     "the VHD's footer at the end and its copy at the start disagree"},
    {"BothFootersDamaged",
     [](VhdBytes& vhd) {
         vhd.BreakFooter(0);
         vhd.BreakFooter(vhd.size() - 512);
     },
     "the VHD footer's checksum is wrong", false},
    {"FooterLostAndCopyDamaged",
     [](VhdBytes& vhd) {
         vhd.ZeroFooterAtTheEnd();
         vhd.BreakFooter(0);
     },
     "a VHD whose footer at the end is missing or damaged", false},
};

INSTANTIATE_TEST_SUITE_P(Layouts, HostileVhdTest, ::testing::ValuesIn(kHostileVhds),
                         [](const auto& info) { return std::string(info.param.name); });

// How a dynamic VHD can lose the footer at its end while the copy at its start stays.
struct EndFooterLoss {
    const char* name;
    void (*lose)(const fs::path& vhd);
};

void OverwriteTail(const fs::path& vhd, uint8_t fill) {
    std::fstream file(vhd, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(vhd) - 512));
    const std::vector<char> bytes(512, static_cast<char>(fill));
    file.write(bytes.data(), 512);
}

const EndFooterLoss kEndFooterLosses[] = {
    // A death after the file grew, before the footer was written past the new block.
    {"GrownWithoutFooter",
     [](const fs::path& vhd) { fs::resize_file(vhd, fs::file_size(vhd) + 512 + (2 << 20)); }},
    {"Zeroed", [](const fs::path& vhd) { OverwriteTail(vhd, 0); }},
    // QEMU's own growth writes the new block's bitmap over the footer first.
    {"OverwrittenByABitmap", [](const fs::path& vhd) { OverwriteTail(vhd, 0xFF); }},
    {"Cut", [](const fs::path& vhd) { fs::resize_file(vhd, fs::file_size(vhd) - 512); }},
    {"ChecksumWrong",
     [](const fs::path& vhd) {
         std::fstream file(vhd, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(fs::file_size(vhd) - 512 + 100));
         file.put('\x5A');
     }},
};

class EndFooterLossTest : public DynamicVhdTest,
                          public ::testing::WithParamInterface<EndFooterLoss> {};

// QEMU reads a dynamic VHD by the copy at its start; so do we, and the footer at the end is
// written again from it before the first write, never by a read.
TEST_P(EndFooterLossTest, IsReadByTheCopyAndWrittenAgainBeforeTheFirstWrite) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mtype", "qemu-img", "fsck.fat");
    GetParam().lose(vhd_);
    ExpectQemuReadsAs(vhd_, raw_);
    const std::vector<uint8_t> lost = ReadHostFile(vhd_);
    {
        const platform::UniqueFd readOnly(open(vhd_.c_str(), O_RDONLY | O_CLOEXEC));
        DiskStack stack(readOnly.get(), vhd_.string());
        EXPECT_EQ(stack.container(), Container::VhdDynamic);
        EXPECT_TRUE(Text(stack.volume().ReadFile("WINDOWS/Logow.sys", 200000)) ==
                    MustRun(raw_.Mtools("mtype", "WINDOWS/Logow.sys")));
    }
    EXPECT_TRUE(ReadHostFile(vhd_) == lost) << "a read wrote the VHD";

    const std::vector<uint8_t> logo = WriteSample(Scratch("logo"), 129078, 77);
    {
        OpenImage image(vhd_);
        DiskStack stack(image.fd.get(), vhd_.string());
        ApplyWrites(stack.volume(), logo);
    }
    {
        OpenVolume onRaw(raw_);
        ApplyWrites(*onRaw.volume, logo);
    }
    const std::vector<uint8_t> written = ReadHostFile(vhd_);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 512, written.end() - 512))
        << "the footer at the end is the copy at the start";
    ExpectQemuOpens(vhd_);
    ExpectQemuReadsAs(vhd_, raw_);
    const FsckReport report = raw_.Check();
    EXPECT_TRUE(report.clean) << report.output;
}

INSTANTIATE_TEST_SUITE_P(Losses, EndFooterLossTest, ::testing::ValuesIn(kEndFooterLosses),
                         [](const auto& info) { return std::string(info.param.name); });

// The medium of a run that dies (as a kill ends it) just before its Nth change: a write, a sync
// or a growth of the file.
class DyingDevice : public platform::disk::ByteDevice {
  public:
    static constexpr int kDied = 0;

    DyingDevice(ByteDevice& below, int dieBefore) : below_(below), dieBefore_(dieBefore) {}
    uint64_t size() const override { return below_.size(); }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override { below_.Read(offset, buffer); }
    void Write(uint64_t offset, std::span<const uint8_t> data) override {
        Change();
        below_.Write(offset, data);
    }
    void Sync() override {
        Change();
        below_.Sync();
    }
    void Grow(uint64_t newSize) override {
        Change();
        below_.Grow(newSize);
    }
    const std::string& name() const override { return below_.name(); }

  private:
    void Change() {
        if (++changes_ == dieBefore_)
            _exit(kDied);
    }

    ByteDevice& below_;
    int dieBefore_;
    int changes_ = 0;
};

class VhdGrowthDeathTest : public DynamicVhdTest {
  protected:
    static constexpr int kDataWritten = 3;

    // Replaces the large file in a child that dies before its Nth change of the VHD, or ends
    // with kDataWritten once the new content is on the disk: the point past which only the FAT
    // and the directory change, in blocks that are allocated already.
    int ReplaceUntilDeath(const fs::path& vhd, int dieBefore) {
        const pid_t child = fork();
        if (child == 0) {
            FatVolume::SetStepHook([](FatVolume::Step step) {
                if (step == FatVolume::Step::DataWritten)
                    _exit(kDataWritten);
            });
            try {
                OpenImage image(vhd);
                DiskStack stack(std::make_unique<DyingDevice>(*image.source, dieBefore));
                ReplaceLarge(stack.volume());
            } catch (...) {
            }
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Each death while the new content goes in, and so while the VHD grows by new blocks, leaves a
// VHD that qemu-img and we open, with the old file; the next complete write then leaves the VHD
// that the write would have made at once, no larger.
TEST_F(VhdGrowthDeathTest, EveryDeathLeavesAVhdThatOpensAndTheNextWriteCompletes) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mtype", "qemu-img", "fsck.fat");
    const std::string old = MustRun(raw_.Mtools("mtype", "noarch.txt"));
    const fs::path reference = Scratch("reference.vhd");
    fs::copy_file(vhd_, reference);
    {
        OpenImage image(reference);
        DiskStack stack(image.fd.get(), reference.string());
        ReplaceLarge(stack.volume());
    }
    {
        OpenVolume onRaw(raw_);
        ReplaceLarge(*onRaw.volume);
    }
    const fs::path trial = Scratch("trial.vhd");
    int grown = 0;
    int withoutEndFooter = 0;
    int dieBefore = 1;
    for (;; ++dieBefore) {
        fs::copy_file(vhd_, trial, fs::copy_options::overwrite_existing);
        const int status = ReplaceUntilDeath(trial, dieBefore);
        if (status == kDataWritten)
            break;
        ASSERT_EQ(status, DyingDevice::kDied);
        SCOPED_TRACE("death before change " + std::to_string(dieBefore));
        grown += fs::file_size(trial) > fs::file_size(vhd_);
        const std::vector<uint8_t> left = ReadHostFile(trial);
        withoutEndFooter += !std::equal(left.begin(), left.begin() + 512, left.end() - 512);

        ExpectQemuOpens(trial);
        const FatImage killed = QemuCopy(trial, raw_);
        EXPECT_EQ(MustRun(killed.Mtools("mtype", "noarch.txt")), old);
        const FsckReport killedReport = killed.Check();
        EXPECT_TRUE(killedReport.clean) << killedReport.output;
        {
            OpenImage image(trial);
            DiskStack stack(image.fd.get(), trial.string());
            EXPECT_EQ(Text(stack.volume().ReadFile("noarch.txt", 100)), old);
            ReplaceLarge(stack.volume());
        }
        ExpectQemuOpens(trial);
        ExpectQemuReadsAs(trial, raw_);
        const FsckReport report = QemuCopy(trial, raw_).Check();
        EXPECT_TRUE(report.clean) << report.output;
        EXPECT_EQ(fs::file_size(trial), fs::file_size(reference))
            << "a block that a death left unreferenced is written over";
    }
    EXPECT_GT(grown, 0) << "no death while the VHD grew, in " << dieBefore << " changes";
    EXPECT_GT(withoutEndFooter, 0) << "no death left the file without its footer at the end";
}

} // namespace
} // namespace disk_test
