#include "code_feed.h"

#include "pt_scenario.h"

namespace ptsim {

bool ParseCodeLine(const std::string& line, int32_t& code) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    s = s.substr(begin);
    if (s[0] == '+') {
        s = s.substr(1);
        if (s.empty() || s[0] == '-') return false;
    }
    if (s.size() > 1 && (s[1] == 'x' || s[1] == 'X')) return false; // decimal only
    return ParseNumber32(s, code);
}

void CodeFeed::StartAt(uint64_t offset) {
    position_ = offset;
    partial_.clear();
}

void CodeFeed::Push(const char* data, size_t size, std::vector<int32_t>& codes) {
    position_ += size;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') {
            partial_ += data[i];
            continue;
        }
        int32_t code = 0;
        if (ParseCodeLine(partial_, code)) codes.push_back(code);
        partial_.clear();
    }
}

size_t StartOfNewLines(const std::string& text) {
    size_t lastBreak = text.rfind('\n');
    return lastBreak == std::string::npos ? 0 : lastBreak + 1;
}

std::string ReceiptText(uint64_t settled) {
    return std::to_string(settled) + "\n";
}

bool ParseReceipt(const std::string& text, uint64_t& settled) {
    size_t end = text.find('\n');
    if (end == 0 || end == std::string::npos || end > 20) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    settled = value;
    return true;
}

} // namespace ptsim
