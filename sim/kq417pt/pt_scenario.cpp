#include "pt_scenario.h"

#include <algorithm>
#include <cstdlib>

namespace ptsim {

namespace {

bool Contains(const std::vector<int>& list, int port) {
    return std::find(list.begin(), list.end(), port) != list.end();
}

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

bool AllDigits(const std::string& s, bool hex) {
    if (s.empty()) return false;
    for (char c : s) {
        bool digit = c >= '0' && c <= '9';
        bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(hex && hexLetter)) return false;
    }
    return true;
}

bool ParsePortList(const std::string& text, std::vector<int>& ports) {
    ports.clear();
    std::string value = Trim(text);
    if (value.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        std::string item = Trim(value.substr(start, comma - start));
        if (!AllDigits(item, false) || item.size() > 3 || item[0] == '0') return false;
        int port = std::atoi(item.c_str());
        if (port < 1 || port > kMaxPort) return false;
        ports.push_back(port);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

} // namespace

bool Scenario::Exists(int port) const {
    return Contains(ports, port);
}
bool Scenario::IsKq417(int port) const {
    return Exists(port) && Contains(kq417, port);
}
bool Scenario::IsBusy(int port) const {
    return Exists(port) && Contains(busy, port);
}
bool Scenario::RefusesStart() const {
    return notify == NotifyRule::RefuseStart || notify == NotifyRule::RefuseBoth;
}
bool Scenario::RefusesStop() const {
    return notify == NotifyRule::RefuseStop || notify == NotifyRule::RefuseBoth;
}

bool ParseNumber32(const std::string& text, int32_t& value) {
    std::string s = Trim(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::string digits = s.substr(2);
        if (!AllDigits(digits, true) || digits.size() > 8) return false;
        value =
            static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16)));
        return true;
    }
    bool negative = !s.empty() && s[0] == '-';
    std::string digits = negative ? s.substr(1) : s;
    if (!AllDigits(digits, false) || digits.size() > 10) return false;
    long long magnitude = std::atoll(digits.c_str());
    long long v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

const char* ParseResultText(int result) {
    switch (result) {
    case kParseOk:
        return "ok";
    case kParseUnknownKey:
        return "unknown key";
    case kParseNoValue:
        return "item without '='";
    case kParseBadNumber:
        return "not a 32-bit number";
    case kParseBadPort:
        return "not a list of port numbers 1..255";
    case kParseNotAPort:
        return "names a port that 'ports' does not list";
    case kParseBadRule:
        return "notify must be accept, refuse-start, refuse-stop or refuse";
    case kParseYesIsZero:
        return "yes must not be 0";
    default:
        return "unknown error";
    }
}

int ParseScenario(const std::string& text, Scenario& out, std::string& item) {
    Scenario s;
    size_t start = 0;
    while (start <= text.size()) {
        size_t semicolon = text.find(';', start);
        item = text.substr(start,
                           semicolon == std::string::npos ? std::string::npos : semicolon - start);
        start = semicolon == std::string::npos ? text.size() + 1 : semicolon + 1;
        if (Trim(item).empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) return kParseNoValue;
        std::string key = Trim(item.substr(0, eq));
        std::string value = item.substr(eq + 1);
        if (key == "ports" || key == "kq417" || key == "busy") {
            std::vector<int>& list = key == "ports" ? s.ports : key == "kq417" ? s.kq417 : s.busy;
            if (!ParsePortList(value, list)) return kParseBadPort;
        } else if (key == "version" || key == "yes") {
            if (!ParseNumber32(value, key == "version" ? s.version : s.yes)) return kParseBadNumber;
        } else if (key == "notify") {
            std::string rule = Trim(value);
            if (rule == "accept")
                s.notify = NotifyRule::Accept;
            else if (rule == "refuse-start")
                s.notify = NotifyRule::RefuseStart;
            else if (rule == "refuse-stop")
                s.notify = NotifyRule::RefuseStop;
            else if (rule == "refuse")
                s.notify = NotifyRule::RefuseBoth;
            else
                return kParseBadRule;
        } else if (key == "events") {
            s.events = Trim(value);
        } else if (key == "receipt") {
            s.receipt = Trim(value);
        } else if (key == "dir") {
            s.portDir = Trim(value);
        } else {
            return kParseUnknownKey;
        }
    }
    item.clear();
    if (s.yes == 0) return kParseYesIsZero;
    for (const std::vector<int>* list : {&s.kq417, &s.busy})
        for (int port : *list)
            if (!s.Exists(port)) {
                item = (list == &s.kq417 ? "kq417=" : "busy=") + std::to_string(port);
                return kParseNotAPort;
            }
    out = s;
    return kParseOk;
}

} // namespace ptsim
