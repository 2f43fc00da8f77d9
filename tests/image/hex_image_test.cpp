#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hex_image.h"
#include "hex_text.h"

namespace {

struct ImageByte {
    uint32_t index;
    uint8_t value;
};

struct ConversionCase {
    const char* name;
    std::string text;
    int result;
    uint32_t end;                 // effective length after the call, also after a refusal
    std::vector<ImageByte> bytes; // a few image bytes after the call
};

// count bytes first, first + 1, ...
std::vector<uint8_t> Ramp(uint32_t count, uint8_t first) {
    std::vector<uint8_t> bytes;
    for (uint32_t k = 0; k < count; ++k)
        bytes.push_back(uint8_t(first + k));
    return bytes;
}

const HexStyle kLower{true, "\r\n"};
const HexStyle kLineFeed{false, "\n"};
const std::string kEnd = EndRecord();
const std::string kSixteenAt0100 = DataRecord(0x0100, Ramp(16, 0x10));

const ConversionCase kCases[] = {
    {"OnlyEndRecord", kEnd, 1, 0, {}},
    {"EndRecordWithoutLineEnd", ":00000001FF", 0, 0, {}},
    {"EndRecordWithHalfALineEnd", ":00000001FF\r", 0, 0, {}},
    {"EndRecordFieldsNotLookedAt", HexRecord(0x01, 0x1234, {1, 2, 3}), 1, 0, {}},
    {"LineFeedsFailAtSecondRecord",
     DataRecord(0x0000, Ramp(16, 0), kLineFeed) + DataRecord(0x0010, Ramp(16, 0x10), kLineFeed) +
         EndRecord(kLineFeed),
     0,
     0x10,
     {{0x0000, 0x00}, {0x000F, 0x0F}, {0x0010, 0xFF}}},
    {"ByteOrderMark", "\xEF\xBB\xBF" + kSixteenAt0100 + kEnd, 0, 0, {{0x0100, 0xFF}}},
    {"LeadingBlankLine", "\r\n" + kSixteenAt0100 + kEnd, 0, 0, {{0x0100, 0xFF}}},
    {"LeadingSpace", " " + kSixteenAt0100 + kEnd, 0, 0, {{0x0100, 0xFF}}},
    {"NoEndRecord", kSixteenAt0100, 0, 0x0110, {{0x0100, 0x10}}},
    {"TextAfterEndRecordNotRead",
     kSixteenAt0100 + kEnd + DataRecord(0x0000, {0xAA}) + "\x01:",
     1,
     0x0110,
     {{0x0000, 0xFF}}},
    {"Type03Refused",
     kSixteenAt0100 + HexRecord(0x03, 0, {0x12, 0x34, 0x56, 0x78}) + kEnd,
     0,
     0x0110,
     {}},
    {"Type05Refused", HexRecord(0x05, 0, {0, 0, 0, 0}) + kSixteenAt0100 + kEnd, 0, 0, {}},
    {"Type03AfterEndRecordNotRead", kEnd + HexRecord(0x03, 0, {0, 0, 0, 0}), 1, 0, {}},
    {"SixteenBytesAt0100",
     kSixteenAt0100 + kEnd,
     1,
     0x0110,
     {{0x00FF, 0xFF}, {0x0100, 0x10}, {0x010F, 0x1F}, {0x0110, 0xFF}}},
    {"SegmentAndLinearBasesAdd",
     SegmentBaseRecord(0x1000) + LinearBaseRecord(0x0001) + DataRecord(0x0010, {0x5A}) + kEnd,
     1,
     0x20011,
     {{0x20010, 0x5A}, {0x10010, 0xFF}, {0x0010, 0xFF}}},
    {"EachBaseKeepsTheOther",
     LinearBaseRecord(0x0001) + SegmentBaseRecord(0x1000) + LinearBaseRecord(0x0002) +
         DataRecord(0x0010, {0x5A}) + SegmentBaseRecord(0x0001) + DataRecord(0x0010, {0xA5}) + kEnd,
     1,
     0x30011,
     {{0x30010, 0x5A}, {0x20020, 0xA5}}},
    {"NoWrapAt64KiB",
     DataRecord(0xFFF0, Ramp(32, 0)) + kEnd,
     1,
     0x10010,
     {{0xFFF0, 0}, {0xFFFF, 15}, {0x10000, 16}, {0x1000F, 31}, {0x0000, 0xFF}}},
    {"LastByteAtTopOfImage",
     LinearBaseRecord(0x000F) + DataRecord(0xFFF0, Ramp(16, 0)) + kEnd,
     1,
     kImageBytes,
     {{0xFFFF0, 0}, {0xFFFFF, 15}}},
    {"ByteAtOneMiBRefused",
     LinearBaseRecord(0x000F) + DataRecord(0xFFF1, Ramp(16, 0)) + kEnd,
     0,
     0,
     {{0xFFFF1, 0xFF}}},
    {"SegmentBaseToTopOfImage",
     SegmentBaseRecord(0xF000) + DataRecord(0xFFFF, {0x77}) + kEnd,
     1,
     kImageBytes,
     {{0xFFFFF, 0x77}}},
    {"SegmentAddressAtOneMiBRefused",
     SegmentBaseRecord(0xFFFF) + DataRecord(0x000F, {0x77}) + DataRecord(0x0010, {0x77}) + kEnd,
     0,
     kImageBytes,
     {{0xFFFFF, 0x77}}},
    // In 32 bits 0xFFFF0000 + 0xFFFF0 would wrap to 0xEFFF0.
    {"BasesBeyondFourGiBRefused",
     LinearBaseRecord(0xFFFF) + SegmentBaseRecord(0xFFFF) + DataRecord(0x0000, {0x77}) + kEnd,
     0,
     0,
     {{0xEFFF0, 0xFF}}},
    {"ZeroLengthRecordRaisesEnd", DataRecord(0x2000, {}) + kEnd, 1, 0x2000, {{0x2000, 0xFF}}},
    {"ZeroLengthRecordAtTopOfImage",
     LinearBaseRecord(0x0010) + DataRecord(0x0000, {}) + kEnd,
     1,
     kImageBytes,
     {}},
    {"ZeroLengthRecordBeyondImageRefused",
     LinearBaseRecord(0x0010) + DataRecord(0x0001, {}) + kEnd,
     0,
     0,
     {}},
    {"LowerCaseDigits",
     DataRecord(0xABCD, {0xDE, 0xAD, 0xBE, 0xEF}, kLower) + EndRecord(kLower),
     1,
     0xABD1,
     {{0xABCD, 0xDE}, {0xABCE, 0xAD}, {0xABD0, 0xEF}}},
    {"LaterRecordWins",
     DataRecord(0x0010, {1, 2, 3, 4}) + DataRecord(0x0012, {9}) + DataRecord(0x0000, {7}) + kEnd,
     1,
     0x0014,
     {{0x0000, 7}, {0x0010, 1}, {0x0012, 9}, {0x0013, 4}}},
    {"RecordOf255Bytes",
     DataRecord(0x0000, Ramp(255, 1)) + kEnd,
     1,
     255,
     {{0, 1}, {251, 252}, {254, 255}, {255, 0xFF}}},
    // A base record steps 17 characters whatever its count: here into the next record.
    {"BaseRecordOfNoBytesMissteps", HexRecord(0x04, 0, {}) + kEnd, 0, 0, {}},
    {"BaseRecordOfNoBytesAtTextEnd", HexRecord(0x02, 0, {}), 0, 0, {}},
    {"DataChecksumOneHigh",
     HexRecord(0x00, 0x0100, Ramp(16, 0x10), {}, 1) + kEnd,
     0,
     0,
     {{0x0100, 0xFF}}},
    {"DataChecksumOneLow", HexRecord(0x00, 0x0100, Ramp(16, 0x10), {}, -1) + kEnd, 0, 0, {}},
    {"LongRecordChecksumOneLow", HexRecord(0x00, 0x0000, Ramp(255, 1), {}, -1) + kEnd, 0, 0, {}},
    {"EndChecksumOneHigh", kSixteenAt0100 + HexRecord(0x01, 0, {}, {}, 1), 0, 0x0110, {}},
    {"SegmentChecksumOneHigh",
     HexRecord(0x02, 0, {0x10, 0x00}, {}, 1) + DataRecord(0, {1}) + kEnd,
     0,
     0,
     {}},
    {"LinearChecksumOneLow",
     HexRecord(0x04, 0, {0x00, 0x01}, {}, -1) + DataRecord(0, {1}) + kEnd,
     0,
     0,
     {}},
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesResultLengthAndImage) {
    const ConversionCase& c = GetParam();
    std::vector<uint8_t> image;
    uint32_t end = 0xDEADBEEF;
    EXPECT_EQ(ConvertText(c.text, image, end), c.result);
    EXPECT_EQ(end, c.end);
    for (const ImageByte& b : c.bytes) {
        EXPECT_EQ(image[b.index], b.value) << "at index 0x" << std::hex << b.index;
    }
    if (c.result == 1) {
        // Nothing was stored at or above the effective length.
        const auto stored = std::find_if(image.begin() + std::min(end, kImageBytes), image.end(),
                                         [](uint8_t v) { return v != kErasedByte; });
        EXPECT_EQ(stored, image.end()) << "at index 0x" << std::hex << (stored - image.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Conversion, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConversionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ConversionCalls, AbsentTextErasesImageAndKeepsLength) {
    std::vector<uint8_t> image(kImageBytes, 0x00);
    uint32_t end = 1234;
    EXPECT_EQ(HexToImage(nullptr, 13, image.data(), &end), 0);
    EXPECT_EQ(end, 1234u);
    EXPECT_EQ(std::count(image.begin(), image.end(), kErasedByte), int64_t(kImageBytes));
}

TEST(ConversionCalls, EveryCallStartsAfresh) {
    std::vector<uint8_t> image;
    uint32_t end = 0;
    ASSERT_EQ(ConvertText(LinearBaseRecord(0x0001) + SegmentBaseRecord(0x0100) +
                              DataRecord(0x0000, {0x11}) + kEnd,
                          image, end),
              1);
    ASSERT_EQ(image[0x11000], 0x11);
    // No end record: the bases of the first call must not outlive it.
    EXPECT_EQ(ConvertText(DataRecord(0x0010, {0x42}), image, end), 0);
    EXPECT_EQ(end, 0x11u);
    EXPECT_EQ(image[0x0010], 0x42);
    EXPECT_EQ(image[0x11000], kErasedByte);
    EXPECT_EQ(image[0x11010], kErasedByte);
}

} // namespace
