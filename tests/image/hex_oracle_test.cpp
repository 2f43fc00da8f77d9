// Our reader against GNU objcopy, which reads Intel HEX by the same address
// rules (segment and linear bases added, no wrap at 64 KiB, later records
// overwrite earlier ones).
//
// objcopy's --gap-fill is not used: with overlapping records it pads earlier
// sections over later bytes. The plain binary output has zeros in the gaps, and
// objdump's section list tells which bytes the records covered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex_image.h"
#include "hex_text.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Section {
    uint32_t start;
    uint32_t size;
};

// The sections (one per run of contiguous records) objdump lists for a HEX file.
bool ListSections(const std::string& hexPath, std::vector<Section>& sections) {
    const std::string command = std::string(KIT_OBJDUMP) + " -h '" + hexPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        unsigned index, size, vma, lma;
        char name[64];
        if (std::sscanf(line, "%u %63s %x %x %x", &index, name, &size, &vma, &lma) == 5) {
            sections.push_back({lma, size});
        }
    }
    return pclose(pipe) == 0;
}

struct OracleImage {
    std::vector<uint8_t> image;
    uint32_t end = 0;
};

// objcopy's image of the HEX text, laid into an erased image buffer.
::testing::AssertionResult OracleConvert(const std::string& text, OracleImage& oracle) {
    const std::string stem = testing::TempDir() + "hex_oracle_" + std::to_string(getpid());
    const std::string hexPath = stem + ".hex";
    const std::string binPath = stem + ".bin";
    std::ofstream(hexPath, std::ios::binary) << text;
    const std::string command =
        std::string(KIT_OBJCOPY) + " -I ihex -O binary '" + hexPath + "' '" + binPath + "'";
    std::vector<Section> sections;
    const bool ok = std::system(command.c_str()) == 0 && ListSections(hexPath, sections);
    const std::string flat = ReadFile(binPath);
    std::remove(hexPath.c_str());
    std::remove(binPath.c_str());
    if (!ok) return ::testing::AssertionFailure() << "objcopy or objdump failed";

    oracle.image.assign(kImageBytes, kErasedByte);
    oracle.end = 0;
    if (sections.empty()) return ::testing::AssertionSuccess();
    uint32_t lowest = sections[0].start;
    for (const Section& s : sections) {
        lowest = std::min(lowest, s.start);
        oracle.end = std::max(oracle.end, s.start + s.size);
    }
    if (oracle.end > kImageBytes || flat.size() != oracle.end - lowest) {
        return ::testing::AssertionFailure() << "objcopy's sections and output disagree";
    }
    for (const Section& s : sections) {
        std::copy_n(flat.begin() + (s.start - lowest), s.size, oracle.image.begin() + s.start);
    }
    return ::testing::AssertionSuccess();
}

void ExpectSameAsOracle(const std::string& text) {
    OracleImage oracle;
    ASSERT_TRUE(OracleConvert(text, oracle));
    std::vector<uint8_t> image;
    uint32_t end = 0;
    ASSERT_EQ(ConvertText(text, image, end), 1);
    EXPECT_EQ(end, oracle.end);
    const auto diff = std::mismatch(image.begin(), image.end(), oracle.image.begin());
    EXPECT_TRUE(diff.first == image.end())
        << "first difference at index 0x" << std::hex << (diff.first - image.begin());
}

const LayoutProfile kProfiles[] = {
    {"ShortRecordsScattered", 300, 1, 16, 10, 20, 0},
    {"LongRecordsOverlapping", 200, 200, 255, 60, 30, 50},
    {"AllCountsMixedBases", 400, 0, 255, 30, 60, 30},
    {"EveryRecordRebased", 150, 0, 64, 40, 100, 100},
    {"DenseRewrites", 2000, 8, 32, 90, 5, 10},
};

class AgainstObjcopy : public testing::TestWithParam<LayoutProfile> {};

TEST_P(AgainstObjcopy, RandomLayoutsGiveTheSameImage) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSameAsOracle(RandomLayoutText(GetParam(), seed));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgainstObjcopy, testing::ValuesIn(kProfiles),
                         [](const testing::TestParamInfo<LayoutProfile>& info) {
                             return std::string(info.param.name);
                         });

TEST(AgainstObjcopyWhole, RandomFullImage) {
    std::vector<uint8_t> image(kImageBytes);
    uint32_t state = 12345;
    for (uint8_t& b : image)
        b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    ExpectSameAsOracle(WholeImageText(image.data()));
}

// The committed builds of examples/ (avr-gcc and avr-objcopy).
struct ExampleFile {
    const char* name;
    uint32_t end;
};

void PrintTo(const ExampleFile& f, std::ostream* os) {
    *os << f.name;
}

class ExampleBuild : public testing::TestWithParam<ExampleFile> {};

TEST_P(ExampleBuild, MatchesObjcopy) {
    const std::string text = ReadFile(std::string(KIT_EXAMPLES_DIR) + "/" + GetParam().name);
    ASSERT_FALSE(text.empty());
    ExpectSameAsOracle(text);
    std::vector<uint8_t> image;
    uint32_t end = 0;
    ASSERT_EQ(ConvertText(text, image, end), 1);
    EXPECT_EQ(end, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleBuild,
                         testing::Values(ExampleFile{"walker-mega16.hex", 0x1F40},
                                         ExampleFile{"walker-mega128.hex", 0x1C000}),
                         [](const testing::TestParamInfo<ExampleFile>& info) {
                             std::string name = info.param.name;
                             name = name.substr(0, name.find('.'));
                             name.erase(name.find('-'), 1);
                             return name;
                         });

} // namespace
