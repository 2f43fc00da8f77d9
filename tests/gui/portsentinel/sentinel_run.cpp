#include "sentinel_run.h"

#include <cstring>

namespace sentinel {

const char* const kByHandle = "串口句柄查找";
const char* const kByName = "串口名称查找";
const char* const kStart = "开始监视 KQ417串口";
const char* const kStop = "停止监视 KQ417串口";
const char* const kClear = "清除显示";
const char* const kNotify = "devnotify";

const char* const kFirstItem = "showinfo";
const char* const kHandleHeader = "通过句柄找到KQ417串口为:";
const char* const kNameHeader = "通过名称找到KQ417串口为:";
const char* const kStarted = "开始监视KQ417串口插拔";
const char* const kStartFailed = "设置KQ417串口监视失败";
const char* const kStopped = "停止监视KQ417串口插拔";
const char* const kStopFailed = "停止监视KQ417串口插拔失败";

std::string KqIn(const std::string& port) {
    return "KQ417串口 " + port + "已插入";
}
std::string PlainIn(const std::string& port) {
    return "串口 " + port + "已插入";
}
std::string KqOut(const std::string& port) {
    return "KQ417串口 " + port + "已拔出";
}
std::string PlainOut(const std::string& port) {
    return "串口 " + port + "已拔出";
}

HWND WaitForm(DWORD pid, int timeoutMs) {
    HWND found = nullptr;
    drive::WaitUntil(
        [&] {
            for (HWND w : drive::TopWindows(pid, kFormClass))
                if (IsWindowVisible(w)) found = w;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

namespace {

struct Search {
    const char* className;
    const char* caption;
    HWND found;
};

BOOL CALLBACK Match(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    char name[64];
    GetClassNameA(window, name, sizeof(name));
    if (std::strcmp(name, search->className) != 0) return TRUE;
    if (search->caption != nullptr && drive::Text(window) != search->caption) return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

HWND FindInside(HWND top, const char* className, const char* caption) {
    Search search{className, caption, nullptr};
    EnumChildWindows(top, Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

testing::AssertionResult Run::Start(const std::string& scenario, const std::string& exe) {
    testing::AssertionResult started = Launch(exe, scenario);
    if (!started) return started;
    form_ = WaitForm(Program().Pid());
    if (form_ == nullptr) return testing::AssertionFailure() << "no form";
    return testing::AssertionSuccess();
}

void Run::Click(const char* caption) const {
    PostMessageA(Button(caption), BM_CLICK, 0, 0);
}

} // namespace sentinel
