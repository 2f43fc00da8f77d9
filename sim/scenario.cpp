#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace kq417sim {

namespace {

const char* const kFunctionNames[kFunctionCount] = {
    "KQ417OpenDevice",      "KQ417SetExclusive",  "KQ417GetVerIC",    "KQ417SetStream",
    "KQ417SetDeviceNotify", "KQ417GetDeviceName", "KQ417CloseDevice", "KQ417WriteData",
    "KQ417WriteRead",       "KQ417StreamSPI4",
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool ParseNumber(const std::string& word, int64_t& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    const long long parsed = std::strtoll(word.c_str(), &end, 0);
    if (*end != '\0') return false;
    value = parsed;
    return true;
}

// The words of one line, and the rest of the line after the first word.
class Line {
  public:
    explicit Line(const std::string& text) {
        std::istringstream in(text);
        std::string word;
        while (in >> word)
            words_.push_back(word);
        const size_t start = text.find_first_not_of(" \t");
        const size_t gap = text.find_first_of(" \t", start);
        rest_ = gap == std::string::npos ? "" : Trim(text.substr(gap));
    }
    size_t size() const { return words_.size(); }
    std::string word(size_t i) const { return i < words_.size() ? Lower(words_[i]) : ""; }
    const std::string& raw(size_t i) const { return words_[i]; }
    const std::string& rest() const { return rest_; }

  private:
    std::vector<std::string> words_;
    std::string rest_;
};

class Parser {
  public:
    Parser(Scenario& scenario, std::string& error) : s_(scenario), error_(error) {}

    bool ParseLine(const std::string& text);

    // One handler per keyword (kKeywords); the line's first word is its keyword.
    bool Clock(const Line& line);
    bool OutputFile(const Line& line);
    bool Notify(const Line& line);
    bool FailCall(const Line& line);
    bool FailFrom(const Line& line);
    bool ReadCount(const Line& line);
    bool StreamErrorLine(const Line& line);
    bool Bridge(const Line& line);
    bool Target(const Line& line);
    bool Event(const Line& line);
    // The lines of a target, on target_.
    bool Fuses(const Line& line);
    bool Timings(const Line& line);
    bool Fill(const Line& line);
    bool MemoryFile(const Line& line);
    bool Silent(const Line& line);
    bool EnableEcho(const Line& line);
    bool ClockHz(const Line& line);
    bool EnableFails(const Line& line);
    bool PageWriteHangs(const Line& line);
    bool Stuck(const Line& line);
    bool Interrupt(const Line& line);
    bool Pause(const Line& line);

  private:
    // The event of an interrupt or pause line from word `first` on.
    bool Point(const Line& line, size_t first, uint32_t pauseMs);
    bool Fail(const std::string& reason) {
        error_ = reason;
        return false;
    }
    bool Number(const Line& line, size_t i, int64_t min, int64_t max, int64_t& value) {
        if (i >= line.size()) return Fail("'" + line.word(0) + "' needs more values");
        if (!ParseNumber(line.raw(i), value)) return Fail("'" + line.raw(i) + "' is not a number");
        if (value < min || value > max) return Fail("'" + line.raw(i) + "' is out of range");
        return true;
    }
    bool Byte(const Line& line, size_t i, int& value) {
        int64_t v = 0;
        if (!Number(line, i, 0, 255, v)) return false;
        value = static_cast<int>(v);
        return true;
    }
    bool Count(size_t have, size_t want, const Line& line) {
        if (have != want)
            return Fail("'" + line.word(0) + "' takes " + std::to_string(want - 1) + " value(s)");
        return true;
    }
    BridgeSpec* Current(const Line& line) {
        if (!current_) Fail("'" + line.word(0) + "' before any 'bridge' line");
        return current_;
    }
    TargetSpec* CurrentTarget(const Line& line) {
        BridgeSpec* bridge = Current(line);
        if (!bridge) return nullptr;
        if (!bridge->target.attached) {
            Fail("'" + line.word(0) + "' needs a 'target' model first");
            return nullptr;
        }
        return &bridge->target;
    }
    bool Pairs(const Line& line, size_t from, bool (Parser::*apply)(const std::string&, int64_t));
    bool ClockPair(const std::string& key, int64_t value);
    bool TimingPair(const std::string& key, int64_t value);
    bool FusePair(const std::string& key, int64_t value);
    bool GeometryPair(const std::string& key, int64_t value);

    Scenario& s_;
    std::string& error_;
    BridgeSpec* current_ = nullptr;
    uint32_t currentIndex_ = 0;
    TargetSpec* target_ = nullptr; // the bridge's target, for the lines of a target
};

bool Parser::Pairs(const Line& line, size_t from,
                   bool (Parser::*apply)(const std::string&, int64_t)) {
    if ((line.size() - from) % 2 != 0 || line.size() == from)
        return Fail("'" + line.word(0) + "' takes name value pairs");
    for (size_t i = from; i < line.size(); i += 2) {
        int64_t value = 0;
        if (!Number(line, i + 1, 0, INT64_MAX, value)) return false;
        if (!(this->*apply)(line.word(i), value)) return false;
    }
    return true;
}

bool Parser::ClockPair(const std::string& key, int64_t value) {
    if (key == "call-us")
        s_.callCostNs = static_cast<uint64_t>(value) * 1000;
    else if (key == "call-ns")
        s_.callCostNs = static_cast<uint64_t>(value);
    else if (key == "delay-unit-ns")
        s_.delayUnitNs = static_cast<uint64_t>(value);
    else if (key == "spi-bit-ns")
        s_.spiBitNs = static_cast<uint64_t>(value);
    else if (key == "command-ns")
        s_.commandNs = static_cast<uint64_t>(value);
    else
        return Fail("unknown clock setting '" + key + "'");
    return true;
}

bool Parser::TimingPair(const std::string& key, int64_t value) {
    Timing& t = current_->target.config.timing;
    const uint32_t us = static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX));
    if (key == "page-us")
        t.flashPageUs = us;
    else if (key == "eeprom-us")
        t.eepromUs = us;
    else if (key == "erase-us")
        t.avrEraseUs = t.at89EraseUs = us;
    else if (key == "fuse-us")
        t.fuseUs = us;
    else if (key == "byte-us")
        t.at89ByteUs = us;
    else if (key == "enable-wait-us")
        t.avrEnableWaitUs = t.at89EnableWaitUs = us;
    else if (key == "max-pulse-us")
        t.avrMaxPulseUs = us;
    else
        return Fail("unknown timing '" + key + "'");
    return true;
}

bool Parser::FusePair(const std::string& key, int64_t value) {
    if (value > 255) return Fail("fuse value out of range");
    TargetSpec& t = current_->target;
    if (key == "low")
        t.lowFuse = static_cast<int>(value);
    else if (key == "high")
        t.highFuse = static_cast<int>(value);
    else if (key == "ext")
        t.extFuse = static_cast<int>(value);
    else if (key == "lock")
        t.lockValue = static_cast<int>(value);
    else
        return Fail("unknown fuse '" + key + "'");
    return true;
}

bool Parser::GeometryPair(const std::string& key, int64_t value) {
    ModelInfo& m = current_->target.config.model;
    const auto powerOfTwo = [](int64_t v) { return v > 0 && (v & (v - 1)) == 0; };
    if (key == "flash" && powerOfTwo(value) && value <= (1 << 17))
        m.flashBytes = static_cast<uint32_t>(value);
    else if (key == "page" && powerOfTwo(value) && value >= 4 && value <= 512)
        m.pageBytes = static_cast<uint32_t>(value);
    else if (key == "eeprom" && (value == 0 || (powerOfTwo(value) && value <= 65536)))
        m.eepromBytes = static_cast<uint32_t>(value);
    else
        return Fail("bad geometry '" + key + "'");
    return true;
}

bool Parser::Target(const Line& line) {
    BridgeSpec* bridge = Current(line);
    if (!bridge) return false;
    if (line.size() < 2) return Fail("'target' needs a model");
    const std::string model = line.word(1);
    TargetSpec fresh;
    if (model == "none") {
        if (line.size() != 2) return Fail("'target none' takes no values");
        bridge->target = fresh;
        return true;
    }
    if (model == "atmega" || model == "at89") {
        // A target with a signature of the scenario's choosing: the geometry of
        // an ATmega32 or an AT89S52 unless given.
        if (line.size() < 3 || line.word(2).size() != 6)
            return Fail("'target " + model + "' needs a six-digit signature");
        fresh.config.model = *FindModel(model == "atmega" ? "atmega32" : "at89s52");
        fresh.config.model.name = model == "atmega" ? "atmega" : "at89";
        for (int i = 0; i < 3; ++i) {
            int64_t byte = 0;
            if (!ParseNumber("0x" + line.word(2).substr(2 * i, 2), byte))
                return Fail("bad signature '" + line.raw(2) + "'");
            fresh.config.model.signature[i] = static_cast<uint8_t>(byte);
        }
        fresh.attached = true;
        bridge->target = fresh;
        return line.size() == 3 || Pairs(line, 3, &Parser::GeometryPair);
    }
    const ModelInfo* info = FindModel(model);
    if (!info) return Fail("unknown target model '" + line.raw(1) + "'");
    if (line.size() != 2) return Fail("'target " + model + "' takes no values");
    fresh.config.model = *info;
    fresh.config.timing = ModelTiming(*info);
    fresh.attached = true;
    bridge->target = fresh;
    return true;
}

bool Parser::Event(const Line& line) {
    const bool plugIn = line.word(0) == "plug";
    BridgeSpec* bridge = Current(line);
    if (!bridge) return false;
    if (!Count(line.size(), 3, line)) return false;
    PlugEvent event;
    event.bridge = currentIndex_;
    event.plugIn = plugIn;
    int64_t value = 0;
    const std::string when = line.word(1);
    if (when == "after-calls")
        event.atTime = false;
    else if (when == "at-ms")
        event.atTime = true;
    else
        return Fail("'" + line.word(0) + "' takes after-calls N or at-ms T");
    if (!Number(line, 2, 0, INT64_MAX, value)) return false;
    event.value = static_cast<uint64_t>(value);
    s_.events.push_back(event);
    return true;
}

bool Parser::Stuck(const Line& line) {
    const std::string memory = line.word(1);
    StuckCell cell{};
    size_t next = 2;
    if (memory == "flash" || memory == "eeprom") {
        if (!Count(line.size(), 5, line)) return false;
        int64_t address = 0;
        if (!Number(line, 2, 0, 0xFFFFFF, address)) return false;
        cell.memory = memory == "flash" ? Memory::Flash : Memory::Eeprom;
        cell.address = static_cast<uint32_t>(address);
        next = 3;
    } else if (memory == "lock" || memory == "low" || memory == "high" || memory == "ext") {
        if (!Count(line.size(), 4, line)) return false;
        cell.memory = memory == "lock"   ? Memory::Lock
                      : memory == "low"  ? Memory::LowFuse
                      : memory == "high" ? Memory::HighFuse
                                         : Memory::ExtFuse;
    } else {
        return Fail("'stuck' takes flash, eeprom, lock, low, high or ext");
    }
    int mask = 0, value = 0;
    if (!Byte(line, next, mask) || !Byte(line, next + 1, value)) return false;
    cell.mask = static_cast<uint8_t>(mask);
    cell.value = static_cast<uint8_t>(value);
    target_->config.stuck.push_back(cell);
    return true;
}

bool Parser::Clock(const Line& line) {
    if (line.size() >= 2 && (line.word(1) == "real" || line.word(1) == "modelled")) {
        s_.realClock = line.word(1) == "real";
        return line.size() == 2 || Pairs(line, 2, &Parser::ClockPair);
    }
    return Pairs(line, 1, &Parser::ClockPair);
}

bool Parser::OutputFile(const Line& line) {
    const std::string key = line.word(0);
    if (line.rest().empty()) return Fail("'" + key + "' needs a file name");
    (key == "trace"    ? s_.tracePath
     : key == "dump"   ? s_.dumpPath
     : key == "claims" ? s_.claimPrefix
     : key == "state"  ? s_.statePath
                       : s_.controlPath) = line.rest();
    return true;
}

bool Parser::Notify(const Line& line) {
    if (!Count(line.size(), 2, line)) return false;
    if (line.word(1) != "on" && line.word(1) != "off") return Fail("'notify' takes on or off");
    s_.notifyWorks = line.word(1) == "on";
    return true;
}

bool Parser::FailCall(const Line& line) {
    int64_t value = 0;
    if (!Count(line.size(), 2, line) || !Number(line, 1, 1, INT64_MAX, value)) return false;
    s_.callFaults.push_back({true, Function::OpenDevice, static_cast<uint64_t>(value), false});
    return true;
}

bool Parser::FailFrom(const Line& line) {
    Function function;
    int64_t value = 0;
    if (!Count(line.size(), 3, line)) return false;
    if (!FindFunction(line.raw(1), function)) return Fail("unknown function '" + line.raw(1) + "'");
    if (!Number(line, 2, 1, INT64_MAX, value)) return false;
    s_.callFaults.push_back({false, function, static_cast<uint64_t>(value), true});
    return true;
}

bool Parser::ReadCount(const Line& line) {
    int64_t value = 0, delta = 0;
    if (!Count(line.size(), 3, line) || !Number(line, 1, 1, INT64_MAX, value) ||
        !Number(line, 2, -1000000, 1000000, delta))
        return false;
    s_.readCountFaults.push_back({static_cast<uint64_t>(value), static_cast<int>(delta)});
    return true;
}

bool Parser::StreamErrorLine(const Line& line) {
    int64_t nth = 0, mask = 0;
    if (!Count(line.size(), 3, line) || !Number(line, 1, 1, INT64_MAX, nth) ||
        !Number(line, 2, 1, 0xFF, mask))
        return false;
    s_.streamErrors.push_back({static_cast<uint64_t>(nth), static_cast<uint8_t>(mask)});
    return true;
}

bool Parser::Bridge(const Line& line) {
    int64_t value = 0;
    if (line.size() < 2 || !Number(line, 1, 0, kBridgeCount - 1, value)) return false;
    currentIndex_ = static_cast<uint32_t>(value);
    current_ = &s_.bridges[currentIndex_];
    *current_ = BridgeSpec();
    current_->present = true;
    for (size_t i = 2; i < line.size(); ++i) {
        if (line.word(i) == "absent") {
            current_->present = false;
        } else if (line.word(i) == "version") {
            if (!Number(line, ++i, 0, UINT32_MAX, value)) return false;
            current_->version = static_cast<uint32_t>(value);
        } else {
            return Fail("unknown bridge setting '" + line.raw(i) + "'");
        }
    }
    return true;
}

bool Parser::Fuses(const Line& line) {
    return Pairs(line, 1, &Parser::FusePair);
}

bool Parser::Timings(const Line& line) {
    return Pairs(line, 1, &Parser::TimingPair);
}

bool Parser::Fill(const Line& line) {
    int byte = 0;
    if (!Count(line.size(), 2, line) || !Byte(line, 1, byte)) return false;
    (line.word(0) == "flash-fill" ? target_->flashFill : target_->eepromFill) = byte;
    return true;
}

bool Parser::MemoryFile(const Line& line) {
    const std::string key = line.word(0);
    if (line.rest().empty()) return Fail("'" + key + "' needs a file name");
    (key == "flash-file" ? target_->flashFile : target_->eepromFile) = line.rest();
    return true;
}

bool Parser::Silent(const Line& line) {
    int64_t value = 0;
    if (line.size() == 1) {
        target_->silentAfterCalls = 0;
        return true;
    }
    if (!Count(line.size(), 3, line) || line.word(1) != "after" ||
        !Number(line, 2, 0, INT64_MAX, value))
        return Fail("'silent' takes nothing or after N");
    target_->silentAfterCalls = value;
    return true;
}

bool Parser::EnableEcho(const Line& line) {
    int byte = 0;
    if (!Count(line.size(), 2, line) || !Byte(line, 1, byte)) return false;
    target_->config.enableEcho = byte;
    return true;
}

bool Parser::ClockHz(const Line& line) {
    int64_t value = 0;
    if (!Count(line.size(), 2, line) || !Number(line, 1, 1, 1000000000, value)) return false;
    target_->config.clockHz = static_cast<uint64_t>(value);
    return true;
}

bool Parser::EnableFails(const Line& line) {
    int64_t value = 0;
    if (!Count(line.size(), 2, line) || !Number(line, 1, 0, 1000000, value)) return false;
    target_->config.enableFails = static_cast<uint32_t>(value);
    return true;
}

bool Parser::PageWriteHangs(const Line& line) {
    int64_t value = 0;
    target_->config.pageWriteHangs = true;
    target_->config.hangPage = -1;
    if (line.size() == 1) return true;
    if (!Count(line.size(), 2, line) || !Number(line, 1, 0, 0xFFFF, value)) return false;
    target_->config.hangPage = value;
    return true;
}

bool Parser::Interrupt(const Line& line) {
    return Point(line, 1, 0);
}

bool Parser::Pause(const Line& line) {
    int64_t ms = 0;
    if (line.size() < 3) return Fail("'pause' takes a time in ms and an event");
    if (!Number(line, 1, 1, 600000, ms)) return false;
    return Point(line, 2, static_cast<uint32_t>(ms));
}

bool Parser::Point(const Line& line, size_t first, uint32_t pauseMs) {
    const char* keyword = pauseMs ? "pause MS" : "interrupt";
    static const struct {
        const char* word;
        Action action;
        bool takesWhere;
    } kActions[] = {
        {"enable", Action::Enable, false},       {"erase", Action::Erase, false},
        {"page-write", Action::PageWrite, true}, {"eeprom-write", Action::EepromWrite, true},
        {"flash-read", Action::FlashRead, true}, {"eeprom-read", Action::EepromRead, true},
        {"fuse-read", Action::FuseRead, false},
    };
    for (const auto& entry : kActions) {
        if (line.word(first) != entry.word) continue;
        InterruptPoint point{entry.action, -1, pauseMs};
        if (line.size() == first + 2 && entry.takesWhere) {
            if (!Number(line, first + 1, 0, 0xFFFFFF, point.where)) return false;
        } else if (line.size() != first + 1) {
            return Fail(std::string("'") + keyword + " " + entry.word + "' takes " +
                        (entry.takesWhere ? "at most one value" : "no value"));
        }
        target_->config.interrupts.push_back(point);
        return true;
    }
    return Fail(std::string("'") + keyword +
                "' takes enable, erase, page-write, eeprom-write, flash-read, eeprom-read or fuse-read");
}

// The keywords of the format. The lines of a target need its 'target' line first.
struct Keyword {
    const char* word;
    bool (Parser::*handle)(const Line&);
    bool targetLine;
};
const Keyword kKeywords[] = {
    {"clock", &Parser::Clock, false},
    {"trace", &Parser::OutputFile, false},
    {"dump", &Parser::OutputFile, false},
    {"control", &Parser::OutputFile, false},
    {"claims", &Parser::OutputFile, false},
    {"state", &Parser::OutputFile, false},
    {"notify", &Parser::Notify, false},
    {"fail-call", &Parser::FailCall, false},
    {"fail-from", &Parser::FailFrom, false},
    {"read-count", &Parser::ReadCount, false},
    {"stream-error", &Parser::StreamErrorLine, false},
    {"bridge", &Parser::Bridge, false},
    {"target", &Parser::Target, false},
    {"unplug", &Parser::Event, false},
    {"plug", &Parser::Event, false},
    {"fuses", &Parser::Fuses, true},
    {"timing", &Parser::Timings, true},
    {"flash-fill", &Parser::Fill, true},
    {"eeprom-fill", &Parser::Fill, true},
    {"flash-file", &Parser::MemoryFile, true},
    {"eeprom-file", &Parser::MemoryFile, true},
    {"silent", &Parser::Silent, true},
    {"enable-echo", &Parser::EnableEcho, true},
    {"page-write-hangs", &Parser::PageWriteHangs, true},
    {"stuck", &Parser::Stuck, true},
    {"clock-hz", &Parser::ClockHz, true},
    {"enable-fails", &Parser::EnableFails, true},
    {"interrupt", &Parser::Interrupt, true},
    {"pause", &Parser::Pause, true},
};

bool Parser::ParseLine(const std::string& raw) {
    const std::string text = Trim(raw.substr(0, raw.find('#')));
    if (text.empty()) return true;
    const Line line(text);
    const std::string key = line.word(0);
    for (const Keyword& keyword : kKeywords) {
        if (key != keyword.word) continue;
        if (keyword.targetLine) {
            target_ = CurrentTarget(line);
            if (!target_) return false;
        }
        return (this->*keyword.handle)(line);
    }
    return Fail("unknown setting '" + line.raw(0) + "'");
}

} // namespace

const char* FunctionName(Function function) {
    return kFunctionNames[static_cast<size_t>(function)];
}

bool FindFunction(const std::string& name, Function& function) {
    const std::string lower = Lower(name);
    for (size_t i = 0; i < kFunctionCount; ++i) {
        const std::string full = Lower(kFunctionNames[i]);
        if (lower == full || lower == full.substr(5)) {
            function = static_cast<Function>(i);
            return true;
        }
    }
    return false;
}

Scenario DefaultScenario() {
    Scenario scenario;
    BridgeSpec& bridge = scenario.bridges[0];
    bridge.present = true;
    bridge.version = 0x30;
    bridge.target.attached = true;
    bridge.target.config.model = *FindModel("atmega16");
    return scenario;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

void ResolveFileNames(Scenario& scenario, const std::string& folder) {
    if (folder.empty()) return;
    const auto resolve = [&](std::string& name) {
        const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\' ||
                                                (name.size() > 1 && name[1] == ':'));
        if (!name.empty() && !absolute) name = folder + name;
    };
    resolve(scenario.tracePath);
    resolve(scenario.dumpPath);
    resolve(scenario.controlPath);
    resolve(scenario.statePath);
    if (scenario.claimPrefix != "on") resolve(scenario.claimPrefix);
    for (BridgeSpec& bridge : scenario.bridges) {
        resolve(bridge.target.flashFile);
        resolve(bridge.target.eepromFile);
    }
}

bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error) {
    scenario = Scenario();
    Parser parser(scenario, error);
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!parser.ParseLine(line)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

} // namespace kq417sim
