#include "runtime_error.h"

#include <windows.h>

namespace formrt {

namespace {

const char* g_title = "";

} // namespace

void SetApplicationTitle(const char* title) {
    g_title = title;
}

std::string ErrorMessage(RuntimeError error, const std::string& what) {
    std::string text = "运行时错误:\n\n";
    switch (error) {
    case kErrorFileNotFound:
        return text + "找不到文件: " + what;
    case kErrorEntryNotFound:
        return text + "找不到函数入口: " + what;
    case kErrorNoSuchControl:
        return text + "找不到控件: " + what;
    }
    return text + what;
}

void RaiseError(RuntimeError error, const std::string& what) {
    MessageBoxA(nullptr, ErrorMessage(error, what).c_str(), g_title,
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    ExitProcess(static_cast<UINT>(error));
}

} // namespace formrt
