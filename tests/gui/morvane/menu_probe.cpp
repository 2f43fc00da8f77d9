// A hook procedure that a test installs on MORVANE's window thread
// (SetWindowsHookEx with this DLL): a window's menus belong to the process
// that made them, so the test has the window's own thread read its system
// menu. On the message "KitMenuProbe" (wParam: a number of the test's), it
// writes the menu's items to %TEMP%\menu-probe-<number>.txt, one line each:
// identifier, state flags, type flags and text (code page 936), tab-separated.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void WriteSystemMenu(HWND window, unsigned number) {
    HMENU menu = GetSystemMenu(window, FALSE);
    std::string lines;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[128] = "";
        MENUITEMINFOA info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof(text);
        if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) break;
        char line[200];
        std::snprintf(line, sizeof(line), "%u\t%u\t%u\t%s\n", info.wID, info.fState, info.fType,
                      (info.fType & MFT_SEPARATOR) ? "" : text);
        lines += line;
    }
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    char path[MAX_PATH + 40], part[MAX_PATH + 40];
    std::snprintf(path, sizeof(path), "%smenu-probe-%u.txt", folder, number);
    std::snprintf(part, sizeof(part), "%s.part", path);
    FILE* out = std::fopen(part, "wb");
    if (out == nullptr) return;
    std::fwrite(lines.data(), 1, lines.size(), out);
    std::fclose(out);
    MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    MenuProbeHook(int code, WPARAM wParam, LPARAM lParam) {
    static const UINT probe = RegisterWindowMessageA("KitMenuProbe");
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == probe) {
        WriteSystemMenu(msg->hwnd, static_cast<unsigned>(msg->wParam));
        msg->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
