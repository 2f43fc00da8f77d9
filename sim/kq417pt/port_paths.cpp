#include "port_paths.h"

#include "pt_scenario.h"

namespace ptsim {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// "n" with 1 <= n <= kMaxPort and no leading zero, else 0.
int PortNumber(const std::string& digits) {
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= kMaxPort ? n : 0;
}

} // namespace

int PortOfDevicePath(const char* path) {
    if (path == nullptr) return 0;
    std::string s = path;
    const std::string lead = "\\\\.\\com";
    if (s.size() <= lead.size() || !SameText(s.substr(0, lead.size()), lead)) return 0;
    return PortNumber(s.substr(lead.size()));
}

int PortOfBackingPath(const std::string& finalPath, const std::string& folderFinalPath) {
    size_t slash = finalPath.find_last_of("\\/");
    if (slash == std::string::npos) return 0;
    std::string name = finalPath.substr(slash + 1);
    if (name.size() <= 4 || !SameText(name.substr(0, 4), "port")) return 0;
    int port = PortNumber(name.substr(4));
    if (port == 0) return 0;
    if (folderFinalPath.empty()) return port;
    std::string folder = folderFinalPath;
    while (!folder.empty() && IsSeparator(folder.back()))
        folder.pop_back();
    return SameText(finalPath.substr(0, slash), folder) ? port : 0;
}

} // namespace ptsim
