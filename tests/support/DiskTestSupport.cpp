#include "support/DiskTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace disk_test {

namespace {

std::string ToolPath() {
    const char* path = std::getenv("PATH");
    return std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
}

} // namespace

ToolRun RunTool(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        setenv("PATH", ToolPath().c_str(), 1);
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    ToolRun run;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string MustRun(const std::vector<std::string>& argv) {
    const ToolRun run = RunTool(argv);
    std::string line;
    for (const std::string& arg : argv)
        line += arg + " ";
    EXPECT_EQ(run.status, 0) << line << "\n" << run.output;
    return run.output;
}

bool HaveTool(const std::string& name) {
    const std::string path = ToolPath();
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        if (access((path.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

ScratchTest::ScratchTest() {
    std::string pattern = (fs::temp_directory_path() / "zorvelin-disk-XXXXXX").string();
    scratch_ = mkdtemp(pattern.data());
}

ScratchTest::~ScratchTest() {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

OpenImage::OpenImage(const fs::path& file) : fd(open(file.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_TRUE(fd.valid()) << file;
    source = std::make_unique<platform::disk::SectorSource>(fd.get(), file.string());
}

std::string MtoolsImage(const fs::path& image, uint64_t offset) {
    return offset == 0 ? image.string() : image.string() + "@@" + std::to_string(offset);
}

std::vector<uint8_t> WriteSample(const fs::path& file, size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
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

FatImage MakeFatImage(const fs::path& file, int fatBits, Layout layout, uint8_t partitionType) {
    const uint64_t kib = fatBits == 12 ? 4096 : fatBits == 16 ? 33792 : 40960;
    std::vector<std::string> format = {
        "mkfs.fat", "-F", std::to_string(fatBits), "-n", "ZORVELIN", "-i", "1234ABCD"};
    if (fatBits == 32)
        format.insert(format.end(), {"-s", "1"});
    FatImage image{file, 0, kib * 1024};
    if (layout == Layout::Bare) {
        format.insert(format.end(), {"-C", file.string(), std::to_string(kib)});
    } else {
        image.offset = 1 << 20;
        std::ofstream{file};
        fs::resize_file(file, image.offset + image.length);
        if (partitionType == 0)
            partitionType = fatBits == 12 ? 0x01 : fatBits == 16 ? 0x0E : 0x0C;
        char script[128];
        std::snprintf(script, sizeof script, "label: dos\nstart=2048, size=%llu, type=%x\n",
                      static_cast<unsigned long long>(image.length / 512), partitionType);
        const fs::path scriptFile = file.string() + ".sfdisk";
        std::ofstream(scriptFile) << script;
        MustRun({"sh", "-c", "sfdisk -q '" + file.string() + "' < '" + scriptFile.string() + "'"});
        fs::remove(scriptFile);
        format.insert(format.end(), {"--offset=2048", file.string(), std::to_string(kib)});
    }
    MustRun(format);
    return image;
}

std::string MdirLine(const FatImage& image, const std::string& directory, const std::string& name) {
    const std::string listing =
        MustRun({"mdir", "-a", "-i", MtoolsImage(image.file, image.offset), "::/" + directory});
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(name) != std::string::npos)
            return line;
    return {};
}

void PopulateSampleTree(const FatImage& image, const fs::path& scratch) {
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
        WriteSample(host, sample.size, seed++);
        MustRun({"mcopy", "-i", MtoolsImage(image.file, image.offset), host.string(),
                 std::string("::/") + sample.path});
        std::string attributes = sample.attributes;
        for (size_t at = 0; at < attributes.size(); at += 3)
            MustRun({"mattrib", "-i", MtoolsImage(image.file, image.offset),
                     attributes.substr(at, 2), std::string("::/") + sample.path});
    }
    const fs::path many = scratch / "many";
    fs::create_directories(many);
    std::vector<std::string> copy = {"mcopy", "-i", MtoolsImage(image.file, image.offset)};
    for (int i = 0; i < 40; ++i) {
        const fs::path file = many / ("File number " + std::to_string(i) + ".txt");
        WriteSample(file, 100, seed++);
        copy.push_back(file.string());
    }
    copy.push_back("::/Many/");
    MustRun(copy);
}

OpenVolume::OpenVolume(const FatImage& fatImage) : image(fatImage.file) {
    window = std::make_unique<platform::disk::PartitionWindow>(*image.source, fatImage.offset,
                                                               fatImage.length);
    volume = std::make_unique<platform::disk::FatVolume>(*window);
}

} // namespace disk_test
