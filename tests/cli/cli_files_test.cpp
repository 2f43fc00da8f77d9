// The console programmer's file layer: names (formats, Windows devices,
// folders), the S-record writer against objcopy, and reading and replacing
// files on the host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_files.h"
#include "cli_on_sim.h"
#include "hex_writer.h"
#include "image_file.h"
#include "srec_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Pattern(uint32_t n, uint32_t seed) {
    Bytes bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

TEST(CliFileNames, WindowsDeviceNames) {
    for (const char* name : {"NUL", "nul.hex", "C:\\out\\Con.bin", "aux.tar.gz", "COM1", "com9.s19",
                             "lpt3.HEX", "prn", "dir/NUL ", "nul .txt", "C:nul", "nul."})
        EXPECT_TRUE(IsWindowsDeviceName(name)) << name;
    for (const char* name : {"null.hex", "com10.hex", "com0", "lpt", "console.hex", "nul/x.hex",
                             "xnul.hex", "backup.nul", "COM", ""})
        EXPECT_FALSE(IsWindowsDeviceName(name)) << name;
}

TEST(CliFileNames, OutputFormatByName) {
    struct Case {
        const char* name;
        ImageFormat format;
        int srecAddressBytes;
    } cases[] = {
        {"a.hex", kFormatIhex, 2},       {"B.HEX", kFormatIhex, 2},
        {"main.ihx", kFormatIhex, 2},    {"dir.d/main.eep", kFormatIhex, 2},
        {"a.srec", kFormatSrec, 2},      {"a.S19", kFormatSrec, 2},
        {"a.s28", kFormatSrec, 3},       {"a.s37", kFormatSrec, 4},
        {"main.elf", kFormatElf, 2},     {"a.bin", kFormatRaw, 2},
        {"hex", kFormatRaw, 2},          {"backuphex", kFormatRaw, 2},
        {"a.hex.bin", kFormatRaw, 2},    {"a.hex. .", kFormatIhex, 2},
        {"x.hex/backup", kFormatRaw, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatOfName(c.name), c.format) << c.name;
        EXPECT_EQ(SrecAddressBytesOfName(c.name), c.srecAddressBytes) << c.name;
    }
}

TEST(CliFileNames, FolderOfPath) {
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {
        {"a.hex", "."},        {"dir/a.hex", "dir"},      {"/a.hex", "/"},   {"/x/y/a.hex", "/x/y"},
        {"C:\\a.hex", "C:\\"}, {"C:\\x\\a.hex", "C:\\x"}, {"x\\a.hex", "x"}, {"../a.hex", ".."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
}

// Our S-records as objcopy reads them: the used part of the image, by every
// record width; and our own reader agrees, counting record included.
TEST(SrecWriter, ObjcopyReadsTheImageBack) {
    struct Case {
        const char* name;
        uint32_t used;
        int minAddressBytes;
        const char* dataType;
        const char* endType;
    } cases[] = {
        {"S1 below 64 KiB", 5000, 2, "\nS1", "\r\nS9"},
        {"S1 up to exactly 64 KiB", 65536, 2, "\nS1", "\r\nS9"},
        {"S2 above 64 KiB", 100000, 2, "\nS2", "\r\nS8"},
        {"S3 asked for", 3000, 4, "\nS3", "\r\nS7"},
    };
    const std::string stem = testing::TempDir() + "srec_writer_" + std::to_string(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = Pattern(c.used, c.used);
        std::fill(image.begin() + c.used / 2, image.begin() + c.used / 2 + 40, 0xFF);
        image[c.used - 1] = 0x5A;
        image.resize(131072, 0xFF);
        const std::string text =
            ImageToSrec(image.data(), 131072, "MEGA128 FLASH", c.minAddressBytes);
        EXPECT_EQ(text.rfind("S0", 0), 0u);
        EXPECT_NE(text.find(c.dataType), std::string::npos);
        EXPECT_NE(text.find(c.endType), std::string::npos);
        EXPECT_NE(text.find("\r\nS5"), std::string::npos);
        std::ofstream(stem + ".srec", std::ios::binary) << text;
        const std::string command =
            std::string(KIT_OBJCOPY) + " -I srec -O binary '" + stem + ".srec' '" + stem + ".bin'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string back = ReadFile(stem + ".bin");
        EXPECT_TRUE(back == std::string(image.begin(), image.begin() + c.used));

        Bytes read(kImageBytes);
        uint32_t end = 0;
        ImageFault fault;
        ASSERT_TRUE(ReadSrec(reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()), read.data(), &end, &fault))
            << fault.line << ": " << fault.reason;
        EXPECT_EQ(end, c.used);
    }
    std::remove((stem + ".srec").c_str());
    std::remove((stem + ".bin").c_str());
    const Bytes erased(512, 0xFF);
    EXPECT_EQ(ImageToSrec(erased.data(), 512, "X"), "S004000058A3\r\nS5030000FC\r\nS9030000FC\r\n");
}

using CliFiles = TestFolder;

TEST_F(CliFiles, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
    ASSERT_EQ(mkfifo(Path("fifo.hex").c_str(), 0600), 0);
    mkdir(Path("folder.hex").c_str(), 0700);
    std::ofstream(Path("empty.hex"));
    struct Case {
        std::string path;
        int result;
        const char* reason;
    } cases[] = {
        {Path("fifo.hex"), kCliFileOpenFailed, "not a regular file"},
        {"/dev/zero", kCliFileOpenFailed, "not a regular file"},
        {Path("folder.hex"), kCliFileOpenFailed, "a folder"},
        {Path("missing.hex"), kCliFileOpenFailed, "No such file or directory"},
        {Path("empty.hex"), kCliFileSizeError, "empty"},
    };
    alarm(10); // a read that blocks ends the test
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        std::string reason;
        EXPECT_EQ(ReadInputFile(c.path, nullptr, &bytes, &reason), c.result) << c.path;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << ": " << reason;
    }
    alarm(0);
}

TEST_F(CliFiles, ReplaceKeepsTheModeAndLeavesNoTemporaryFile) {
    const std::string path = Path("backup.hex");
    std::ofstream(path) << "old";
    chmod(path.c_str(), 0640);
    const Bytes bytes = Pattern(3000, 1);
    std::string reason;
    ASSERT_EQ(ReplaceOutputFile(path, bytes.data(), bytes.size(), &reason), kCliFileOk) << reason;
    EXPECT_TRUE(ReadFile(path) == std::string(bytes.begin(), bytes.end()));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"backup.hex"});

    // What must not be replaced by a rename: a folder, a device.
    mkdir(Path("folder.hex").c_str(), 0700);
    EXPECT_EQ(ReplaceOutputFile(Path("folder.hex"), bytes.data(), 10, &reason),
              kCliFileCreateFailed);
    EXPECT_EQ(ReplaceOutputFile("/dev/null", bytes.data(), 10, &reason), kCliFileCreateFailed);
    EXPECT_NE(reason.find("standard output"), std::string::npos) << reason;
    EXPECT_EQ(ReplaceOutputFile(Path("nodir/x.hex"), bytes.data(), 10, &reason),
              kCliFileCreateFailed);
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

} // namespace
