#include "port_bench.h"

#include <winternl.h>

#include <cstdio>

#include "code_feed.h"
#include "pt_scenario.h"

extern "C" {
NTSTATUS NTAPI NtOpenSymbolicLinkObject(PHANDLE link, ACCESS_MASK access,
                                        POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtMakeTemporaryObject(HANDLE object);
}

namespace comlinks {

namespace {

int g_benchCount = 0;

// Wine's own function for the Unix path of a Windows path.
std::string UnixPath(const std::string& windowsPath) {
    typedef char*(CDECL * ToUnix)(const WCHAR*);
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    WCHAR wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH) == 0) return {};
    char* unix = toUnix(wide);
    if (unix == nullptr) return {};
    std::string path = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

std::string Environment(const char* name) {
    char value[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

// Runs a command line of the Linux shell and waits for the file `done`
// (Wine signals a Linux child's handle at once).
bool RunShell(const std::string& command, const std::string& done, std::string& error) {
    DeleteFileA(done.c_str());
    std::string line = "Z:\\bin\\sh -c \"" + command + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        error = "cannot start the shell";
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    DWORD start = GetTickCount();
    while (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > 10000) {
            error = "the shell did not finish: " + command;
            return false;
        }
        Sleep(10);
    }
    return true;
}

} // namespace

int RemoveInternalComLinks() {
    int removed = 0;
    for (int n = 1; n <= ptsim::kMaxPort; ++n) {
        WCHAR name[32];
        wsprintfW(name, L"\\??\\COM%d", n);
        UNICODE_STRING text;
        text.Buffer = name;
        text.Length = static_cast<USHORT>(lstrlenW(name) * sizeof(WCHAR));
        text.MaximumLength = static_cast<USHORT>(text.Length + sizeof(WCHAR));
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE link = nullptr;
        if (NtOpenSymbolicLinkObject(&link, DELETE, &attributes) < 0) continue; // none
        if (NtMakeTemporaryObject(link) >= 0) ++removed;
        CloseHandle(link);
    }
    return removed;
}

PortBench::~PortBench() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (!DeleteFileA(it->c_str())) RemoveDirectoryA(it->c_str());
}

bool PortBench::Apply(const std::string& scenario, std::string& error) {
    ptsim::Scenario ports;
    std::string item;
    int parsed = ptsim::ParseScenario(scenario, ports, item);
    if (parsed != ptsim::kParseOk) {
        error = std::string("scenario: ") + ptsim::ParseResultText(parsed) + ": " + item;
        return false;
    }
    std::string prefix = Environment("WINEPREFIX");
    if (prefix.empty()) {
        error = "WINEPREFIX is not set";
        return false;
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[64];
    std::snprintf(name, sizeof(name), "kq417pt-%lu-%d", GetCurrentProcessId(), ++g_benchCount);
    folder_ = std::string(temp) + name;
    if (!CreateDirectoryA(folder_.c_str(), nullptr)) {
        error = "cannot make " + folder_;
        return false;
    }
    made_.push_back(folder_);
    std::string unixFolder = UnixPath(folder_);
    if (unixFolder.empty()) {
        error = "no Unix path for " + folder_;
        return false;
    }

    std::string command = "rm -f '" + prefix + "/dosdevices/'com[0-9]*";
    for (int n : ports.ports) {
        std::string backing = folder_ + "\\port" + std::to_string(n);
        bool made = ports.IsBusy(n) ? CreateDirectoryA(backing.c_str(), nullptr) != 0 : [&] {
            HANDLE f = CreateFileA(backing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (f == INVALID_HANDLE_VALUE) return false;
            CloseHandle(f);
            return true;
        }();
        if (!made) {
            error = "cannot make " + backing;
            return false;
        }
        made_.push_back(backing);
        command += " && ln -s '" + unixFolder + "/port" + std::to_string(n) + "' '" + prefix +
                   "/dosdevices/com" + std::to_string(n) + "'";
    }
    HANDLE events = CreateFileA(EventsFile().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (events == INVALID_HANDLE_VALUE) {
        error = "cannot make " + EventsFile();
        return false;
    }
    CloseHandle(events);
    made_.push_back(EventsFile());
    made_.push_back(ReceiptFile()); // made by the library at its first start
    std::string done = folder_ + "\\links-done";
    made_.push_back(done);
    command += " && touch '" + unixFolder + "/links-done'";
    if (!RunShell(command, done, error)) return false;
    RemoveInternalComLinks();

    libraryScenario_ =
        scenario + ";dir=" + folder_ + ";events=" + EventsFile() + ";receipt=" + ReceiptFile();
    return true;
}

bool PortBench::AppendCodes(const std::vector<int32_t>& codes, uint64_t* size) const {
    std::string text;
    for (int32_t code : codes)
        text += std::to_string(code) + "\n";
    HANDLE file = CreateFileA(EventsFile().c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    LARGE_INTEGER length;
    if (ok && size != nullptr) {
        ok = GetFileSizeEx(file, &length) != 0;
        *size = static_cast<uint64_t>(length.QuadPart);
    }
    CloseHandle(file);
    return ok;
}

bool PortBench::WaitSettled(uint64_t size, int timeoutMs) const {
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE file = CreateFileA(ReceiptFile().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        if (file != INVALID_HANDLE_VALUE) {
            char text[32];
            DWORD got = 0;
            const bool read = ReadFile(file, text, sizeof(text), &got, nullptr) != 0;
            CloseHandle(file);
            uint64_t settled = 0;
            if (read && ptsim::ParseReceipt(std::string(text, got), settled) && settled >= size)
                return true;
        }
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
        Sleep(5);
    }
}

} // namespace comlinks
