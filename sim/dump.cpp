#include "dump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kq417sim {

namespace {

constexpr const char* kMagic = "kq417sim-dump 1";
constexpr size_t kLineBytes = 32;

void AppendMemory(std::string& out, const char* name, const std::vector<uint8_t>& bytes) {
    char line[96];
    std::snprintf(line, sizeof(line), "%s %zu\n", name, bytes.size());
    out += line;
    for (size_t offset = 0; offset < bytes.size(); offset += kLineBytes) {
        std::snprintf(line, sizeof(line), "%06zX ", offset);
        out += line;
        for (size_t i = offset; i < offset + kLineBytes && i < bytes.size(); ++i) {
            std::snprintf(line, sizeof(line), "%02X", bytes[i]);
            out += line;
        }
        out += '\n';
    }
}

void AppendByte(std::string& out, const char* name, uint8_t value) {
    char line[32];
    std::snprintf(line, sizeof(line), "%s %02X\n", name, value);
    out += line;
}

bool HexByte(const std::string& text, size_t at, uint8_t& value) {
    if (at + 2 > text.size()) return false;
    char pair[3] = {text[at], text[at + 1], 0};
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(pair, &end, 16);
    if (*end != '\0') return false;
    value = static_cast<uint8_t>(parsed);
    return true;
}

bool ReadMemory(std::istringstream& in, size_t size, std::vector<uint8_t>& bytes,
                std::string& error) {
    bytes.assign(size, 0xFF);
    for (size_t offset = 0; offset < size; offset += kLineBytes) {
        std::string address, hex;
        if (!(in >> address >> hex) || std::strtoul(address.c_str(), nullptr, 16) != offset) {
            error = "memory line missing at offset " + std::to_string(offset);
            return false;
        }
        const size_t count = size - offset < kLineBytes ? size - offset : kLineBytes;
        if (hex.size() != 2 * count) {
            error = "short memory line at offset " + std::to_string(offset);
            return false;
        }
        for (size_t i = 0; i < count; ++i)
            if (!HexByte(hex, 2 * i, bytes[offset + i])) {
                error = "bad hex at offset " + std::to_string(offset + i);
                return false;
            }
    }
    return true;
}

} // namespace

uint64_t Dump::Counter(const std::string& name) const {
    for (const auto& counter : counters)
        if (counter.first == name) return counter.second;
    return 0;
}

const DumpTarget* Dump::Target(uint32_t bridge) const {
    for (const DumpTarget& target : targets)
        if (target.bridge == bridge) return &target;
    return nullptr;
}

std::string FormatDump(const Dump& dump) {
    std::string out = std::string(kMagic) + "\n";
    for (const auto& counter : dump.counters)
        out += "counter " + counter.first + " " + std::to_string(counter.second) + "\n";
    for (const std::string& violation : dump.violations)
        out += "violation " + violation + "\n";
    std::vector<const DumpTarget*> all;
    for (const DumpTarget& t : dump.targets)
        all.push_back(&t);
    for (const DumpTarget& t : dump.removed)
        all.push_back(&t);
    for (size_t k = 0; k < all.size(); ++k) {
        const DumpTarget& t = *all[k];
        char line[96];
        std::snprintf(line, sizeof(line), "%s %u %s %02X%02X%02X\n",
                      k < dump.targets.size() ? "target" : "removed", t.bridge, t.model.c_str(),
                      t.signature[0], t.signature[1], t.signature[2]);
        out += line;
        AppendByte(out, "lock", t.memories.lock);
        if (!t.at89) {
            AppendByte(out, "low", t.memories.lowFuse);
            AppendByte(out, "high", t.memories.highFuse);
            AppendByte(out, "ext", t.memories.extFuse);
        }
        AppendMemory(out, "flash", t.memories.flash);
        AppendMemory(out, "eeprom", t.memories.eeprom);
    }
    out += "end\n";
    return out;
}

bool ParseDump(const std::string& text, Dump& dump, std::string& error) {
    dump = Dump();
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kMagic) {
        error = "not a simulator dump";
        return false;
    }
    std::string key;
    DumpTarget* last = nullptr; // the record that memory lines belong to
    while (in >> key) {
        if (key == "end") return true;
        if (key == "counter") {
            std::string name;
            uint64_t value = 0;
            if (!(in >> name >> value)) break;
            dump.counters.emplace_back(name, value);
        } else if (key == "violation") {
            std::getline(in, line);
            dump.violations.push_back(line.size() > 1 ? line.substr(1) : "");
        } else if (key == "target" || key == "removed") {
            DumpTarget target;
            std::string signature;
            if (!(in >> target.bridge >> target.model >> signature) || signature.size() != 6 ||
                !HexByte(signature, 0, target.signature[0]) ||
                !HexByte(signature, 2, target.signature[1]) ||
                !HexByte(signature, 4, target.signature[2]))
                break;
            target.at89 = target.model.rfind("at89", 0) == 0;
            std::vector<DumpTarget>& list = key == "target" ? dump.targets : dump.removed;
            list.push_back(target);
            last = &list.back();
        } else if (key == "lock" || key == "low" || key == "high" || key == "ext") {
            std::string hex;
            uint8_t value = 0;
            if (!last || !(in >> hex) || hex.size() != 2 || !HexByte(hex, 0, value)) break;
            TargetMemories& m = last->memories;
            (key == "lock"   ? m.lock
             : key == "low"  ? m.lowFuse
             : key == "high" ? m.highFuse
                             : m.extFuse) = value;
        } else if (key == "flash" || key == "eeprom") {
            size_t size = 0;
            if (!last || !(in >> size)) break;
            TargetMemories& m = last->memories;
            if (!ReadMemory(in, size, key == "flash" ? m.flash : m.eeprom, error)) return false;
        } else {
            error = "unknown line '" + key + "'";
            return false;
        }
    }
    if (error.empty()) error = "dump is incomplete (no end line)";
    return false;
}

std::string ControlReceiptPath(const std::string& controlPath) {
    return controlPath + ".handled";
}

long long ReadControlReceipt(const std::string& controlPath) {
    std::ifstream in(ControlReceiptPath(controlPath), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty() || text.back() != '\n') return -1;
    return std::atoll(text.c_str());
}

} // namespace kq417sim
