#include "hex_text.h"

#include <algorithm>
#include <random>

#include "hex_image.h"

namespace {

void AppendByte(std::string& out, uint32_t value, bool lowerCase) {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    out += digits[(value >> 4) & 0xF];
    out += digits[value & 0xF];
}

struct Planned {
    uint32_t start = 0;
    std::vector<uint8_t> data;
};

} // namespace

std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                      const HexStyle& style, int checksumError) {
    std::string out = ":";
    uint32_t sum = uint32_t(data.size()) + (address >> 8) + (address & 0xFF) + type;
    AppendByte(out, uint32_t(data.size()), style.lowerCase);
    AppendByte(out, address >> 8, style.lowerCase);
    AppendByte(out, address & 0xFF, style.lowerCase);
    AppendByte(out, type, style.lowerCase);
    for (uint8_t b : data) {
        AppendByte(out, b, style.lowerCase);
        sum += b;
    }
    AppendByte(out, uint32_t(0x100 - (sum & 0xFF) + checksumError), style.lowerCase);
    return out + style.lineEnd;
}

std::string DataRecord(uint16_t address, const std::vector<uint8_t>& data, const HexStyle& style) {
    return HexRecord(0x00, address, data, style);
}
std::string EndRecord(const HexStyle& style) {
    return HexRecord(0x01, 0, {}, style);
}
std::string SegmentBaseRecord(uint16_t segment, const HexStyle& style) {
    return HexRecord(0x02, 0, {uint8_t(segment >> 8), uint8_t(segment)}, style);
}
std::string LinearBaseRecord(uint16_t linear, const HexStyle& style) {
    return HexRecord(0x04, 0, {uint8_t(linear >> 8), uint8_t(linear)}, style);
}

std::string RandomLayoutText(const LayoutProfile& profile, uint32_t seed) {
    std::mt19937 rng(seed);
    auto uniform = [&rng](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(rng);
    };
    auto chance = [&](int percent) { return int(uniform(0, 99)) < percent; };

    // Where every record goes; records of no bytes are placed last, below the end.
    std::vector<Planned> plan;
    uint32_t end = 0;
    for (int i = 0; i < profile.records; ++i) {
        Planned record;
        const uint32_t count = uniform(profile.minCount, profile.maxCount);
        if (count == 0) {
            plan.push_back(record);
            continue;
        }
        if (!plan.empty() && chance(profile.clusterPercent)) {
            const Planned& near = plan[uniform(0, uint32_t(plan.size() - 1))];
            const int64_t shifted = int64_t(near.start) + int64_t(uniform(0, 64)) - 32;
            record.start = uint32_t(std::clamp<int64_t>(shifted, 0, kImageBytes - count));
        } else {
            record.start = uniform(0, kImageBytes - count);
        }
        for (uint32_t k = 0; k < count; ++k)
            record.data.push_back(uint8_t(uniform(0, 255)));
        end = std::max(end, record.start + count);
        plan.push_back(record);
    }
    for (Planned& record : plan) {
        if (record.data.empty()) record.start = uniform(0, end);
    }

    std::string text;
    uint32_t linear = 0;
    uint32_t segment = 0;
    for (const Planned& record : plan) {
        HexStyle style;
        style.lowerCase = chance(profile.lowerCasePercent);
        const uint32_t b = record.start;
        const uint64_t base = (uint64_t(linear) << 16) + (uint64_t(segment) << 4);
        const bool reachable = b >= base && b - base <= 0xFFFF;
        if (!reachable || chance(profile.rebasePercent)) {
            // A segment that takes the rest r of an address into the 16-bit field.
            auto pickSegment = [&](uint32_t r) {
                const uint32_t lowest = r <= 0xFFFF ? 0 : (r - 0xFFFF + 15) / 16;
                return uniform(lowest, r / 16);
            };
            const int mode = int(uniform(0, 2));
            if (mode == 0 && b >= segment * 16) {
                linear = (b - segment * 16) >> 16;
                text += LinearBaseRecord(uint16_t(linear), style);
            } else if (mode == 1 && b >= (linear << 16)) {
                segment = pickSegment(b - (linear << 16));
                text += SegmentBaseRecord(uint16_t(segment), style);
            } else {
                linear = uniform(0, b >> 16);
                segment = pickSegment(b - (linear << 16));
                if (chance(50)) {
                    text += LinearBaseRecord(uint16_t(linear), style);
                    text += SegmentBaseRecord(uint16_t(segment), style);
                } else {
                    text += SegmentBaseRecord(uint16_t(segment), style);
                    text += LinearBaseRecord(uint16_t(linear), style);
                }
            }
        }
        const uint32_t address = b - (linear << 16) - (segment << 4);
        text += DataRecord(uint16_t(address), record.data, style);
    }
    return text + EndRecord();
}

std::string WholeImageText(const uint8_t* image) {
    std::string text;
    text.reserve(kImageBytes / 16 * 45 + 1024);
    for (uint32_t start = 0; start < kImageBytes; start += 16) {
        if (start % 0x10000 == 0) text += LinearBaseRecord(uint16_t(start >> 16));
        text +=
            DataRecord(uint16_t(start), std::vector<uint8_t>(image + start, image + start + 16));
    }
    return text + EndRecord();
}

int ConvertText(const std::string& text, std::vector<uint8_t>& image, uint32_t& end) {
    image.resize(kImageBytes);
    std::vector<uint8_t> exact(text.begin(), text.end());
    return HexToImage(exact.data(), uint32_t(exact.size()), image.data(), &end);
}

std::vector<uint8_t> RandomWholeImage() {
    std::vector<uint8_t> image(kImageBytes);
    uint32_t state = 2463534242u;
    for (uint8_t& b : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = uint8_t(state);
    }
    return image;
}
