// KQ417PT.dll, the stand-in port-query library. It answers from the scenario
// in KQ417PTSIM (see README.md): the name query from the device path, the
// handle query from the backing file behind the handle, and while monitoring
// is on a thread of its own reports every code appended to the events file.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "code_feed.h"
#include "kq417pt.h"
#include "port_paths.h"
#include "pt_scenario.h"

namespace {

constexpr DWORD kPollMs = 20;

ptsim::Scenario g_scenario; // read when the library loads, constant afterwards

// Held while the routine is changed and while it is called, so that once a
// stop has returned the routine is never called again. A critical section is
// recursive: the routine may itself stop the monitoring.
CRITICAL_SECTION g_notifyLock;
KQ417PtNotifyRoutine g_routine = nullptr; // under g_notifyLock
ptsim::CodeFeed g_feed;                   // under g_notifyLock
bool g_watcherRunning = false;            // under g_notifyLock

class NotifyLock {
  public:
    NotifyLock() { EnterCriticalSection(&g_notifyLock); }
    ~NotifyLock() { LeaveCriticalSection(&g_notifyLock); }
    NotifyLock(const NotifyLock&) = delete;
    NotifyLock& operator=(const NotifyLock&) = delete;
};

int32_t Answer(bool yes) {
    return yes ? g_scenario.yes : 0;
}

// Under g_notifyLock: the events file, opened at the first look that finds
// it and kept open. A thread that opens a file every few milliseconds is
// sooner or later stopped by the process's end while Wine hands it the new
// handle's file descriptor, and the process then ends on an assertion; through
// one handle the descriptor is handed over once.
HANDLE EventsFile() {
    static HANDLE file = INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE && !g_scenario.events.empty())
        file = CreateFileA(g_scenario.events.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file;
}

// Under g_notifyLock: reads the events file from `offset` to its end.
std::string ReadEventsFrom(uint64_t offset, uint64_t& size) {
    std::string text;
    size = 0;
    HANDLE file = EventsFile();
    if (file == INVALID_HANDLE_VALUE) return text;
    LARGE_INTEGER length;
    if (GetFileSizeEx(file, &length)) size = static_cast<uint64_t>(length.QuadPart);
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (size > offset && SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
            text.append(buffer, got);
    }
    return text;
}

// Under g_notifyLock: the receipt file, made at the first start before that
// start looks at the events file, and kept open for the reason given above.
// A reader that finds no receipt knows that no start has looked yet.
HANDLE ReceiptFile() {
    static HANDLE file = INVALID_HANDLE_VALUE;
    static bool tried = false;
    if (!tried && !g_scenario.receipt.empty()) {
        tried = true;
        file = CreateFileA(g_scenario.receipt.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return file;
}

// Under g_notifyLock: writes into the receipt where the settled lines end.
// Every line before it has been taken and its code reported (the routine has
// returned) or dropped (monitoring off, or stopped from inside the routine).
void WriteReceipt() {
    static uint64_t written = UINT64_MAX;
    HANDLE file = ReceiptFile();
    const uint64_t settled = g_feed.LinesEnd();
    if (file == INVALID_HANDLE_VALUE || settled == written) return;
    const std::string text = ptsim::ReceiptText(settled);
    LARGE_INTEGER top = {};
    DWORD done = 0;
    if (SetFilePointerEx(file, top, nullptr, FILE_BEGIN) &&
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
        done == text.size() && SetEndOfFile(file))
        written = settled;
}

// Under g_notifyLock: the codes appended since the last look.
std::vector<int32_t> TakeNewCodes() {
    std::vector<int32_t> codes;
    uint64_t size = 0;
    std::string text = ReadEventsFrom(g_feed.Position(), size);
    if (size < g_feed.Position()) { // the file was written anew: start from its top
        g_feed.StartAt(0);
        text = ReadEventsFrom(0, size);
    }
    g_feed.Push(text.data(), text.size(), codes);
    return codes;
}

// Looks also while monitoring is off: the lines it takes then are never
// reported, and the receipt says that they are settled.
DWORD WINAPI WatchEvents(void*) {
    for (;;) {
        Sleep(kPollMs);
        NotifyLock lock;
        for (int32_t code : TakeNewCodes()) {
            if (g_routine == nullptr) break; // off, or stopped from inside the routine
            g_routine(code);
        }
        WriteReceipt();
    }
}

// Under g_notifyLock.
void StartWatching() {
    ReceiptFile();
    uint64_t size = 0;
    std::string text = ReadEventsFrom(0, size);
    g_feed.StartAt(ptsim::StartOfNewLines(text));
    if (g_watcherRunning) return;
    // The thread outlives any FreeLibrary: keep the code mapped.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&WatchEvents), &self);
    HANDLE thread = CreateThread(nullptr, 0, WatchEvents, nullptr, 0, nullptr);
    if (thread != nullptr) {
        CloseHandle(thread);
        g_watcherRunning = true;
    }
}

std::string FinalPath(HANDLE file) {
    char path[MAX_PATH * 2];
    DWORD n = GetFinalPathNameByHandleA(file, path, sizeof(path), VOLUME_NAME_DOS);
    return n > 0 && n < sizeof(path) ? std::string(path, n) : std::string();
}

// The backing folder as GetFinalPathNameByHandle writes it; opens also while
// a port inside is held.
std::string FolderFinalPath() {
    if (g_scenario.portDir.empty()) return {};
    HANDLE folder = CreateFileA(g_scenario.portDir.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return "?"; // matches no path
    std::string path = FinalPath(folder);
    CloseHandle(folder);
    return path.empty() ? "?" : path;
}

bool LoadScenario() {
    std::string text;
    DWORD n = GetEnvironmentVariableA("KQ417PTSIM", nullptr, 0);
    if (n > 0) {
        text.resize(n);
        n = GetEnvironmentVariableA("KQ417PTSIM", &text[0], n);
        text.resize(n);
    }
    std::string item;
    int result = ptsim::ParseScenario(text, g_scenario, item);
    if (result == ptsim::kParseOk) return true;
    char message[512];
    std::snprintf(message, sizeof(message), "KQ417PT: KQ417PTSIM: %s: %s\n",
                  ptsim::ParseResultText(result), item.c_str());
    OutputDebugStringA(message);
    return false;
}

} // namespace

extern "C" {

int32_t WINAPI KQ417PtGetVersion(void) {
    return g_scenario.version;
}

int32_t WINAPI KQ417PtNameIsKQ417(const char* devicePath) {
    return Answer(g_scenario.IsKq417(ptsim::PortOfDevicePath(devicePath)));
}

int32_t WINAPI KQ417PtHandleIsKQ417(HANDLE port) {
    if (port == nullptr || port == INVALID_HANDLE_VALUE) return 0;
    std::string path = FinalPath(port);
    if (path.empty()) return 0;
    return Answer(g_scenario.IsKq417(ptsim::PortOfBackingPath(path, FolderFinalPath())));
}

int32_t WINAPI KQ417PtSetDevNotify(void* /*reserved*/, KQ417PtNotifyRoutine routine) {
    NotifyLock lock;
    if (routine != nullptr) {
        if (g_scenario.RefusesStart()) return 0;
        if (g_routine == nullptr) StartWatching();
        g_routine = routine;
        WriteReceipt();
    } else {
        if (g_scenario.RefusesStop()) return 0;
        g_routine = nullptr;
    }
    return Answer(true);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&g_notifyLock);
    return LoadScenario() ? TRUE : FALSE;
}

} // extern "C"
