#include "settings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "engine_state.h"
#include "main_window.h"
#include "mcu_catalogue.h"
#include "resource.h"

namespace {

const char kSettingsKey[] = "Software\\Velquist\\morvane";
constexpr int kRestoredWidth = 474;
constexpr int kRestoredHeight = 244;

// A value of another type or size counts as absent, like a missing one.
bool LoadDword(const char* name, DWORD* value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) return false;
    *value = data;
    return true;
}

void SaveDword(const char* name, DWORD value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

} // namespace

void PrepareFastSerialItem() {
    CheckMenuItem(g_systemMenu, IDM_FAST_SERIAL, MF_BYCOMMAND | MF_UNCHECKED);
    EnableMenuItem(g_systemMenu, IDM_FAST_SERIAL,
                   MF_BYCOMMAND | (g_fastCapableFlag == 1 ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
}

void LoadFastSerialMode() {
    DWORD value = 1;
    LoadDword("SPIBit", &value);
    g_fastSerialMode = value != 0 ? 1 : 0;
    CheckFastSerialItem();
}

void CheckFastSerialItem() {
    CheckMenuItem(g_systemMenu, IDM_FAST_SERIAL,
                  MF_BYCOMMAND | (g_fastSerialMode != 0 ? MF_CHECKED : MF_UNCHECKED));
}

void ToggleFastSerialMode() {
    // A greyed item (an open chip without the hardware stream) cannot be
    // chosen; a command posted for it does nothing.
    UINT state = GetMenuState(g_systemMenu, IDM_FAST_SERIAL, MF_BYCOMMAND);
    if (state & (MF_GRAYED | MF_DISABLED)) return;
    if (state & MF_CHECKED) {
        g_fastSerialMode = 0;
        CheckMenuItem(g_systemMenu, IDM_FAST_SERIAL, MF_BYCOMMAND | MF_UNCHECKED);
    } else {
        g_fastSerialMode = 1;
        CheckMenuItem(g_systemMenu, IDM_FAST_SERIAL, MF_BYCOMMAND | MF_CHECKED);
    }
    SaveFastSerialMode();
}

void SaveFastSerialMode() {
    SaveDword("SPIBit", static_cast<DWORD>(g_fastSerialMode.load()));
}

int32_t LoadMcuIndex() {
    DWORD value = 0;
    if (!LoadDword("IniMcuIndex", &value)) return kMcuAuto;
    // Anything but a list position selects automatic detection.
    int32_t index = static_cast<int32_t>(value);
    return index >= 0 && index < kMcuCount ? index : kMcuAuto;
}

void SaveMcuIndex(int32_t index) {
    SaveDword("IniMcuIndex", static_cast<DWORD>(index));
}

void RestoreWindowPlacement() {
    DWORD x, y;
    if (!LoadDword("x_pos", &x) || !LoadDword("y_pos", &y)) return;
    int32_t left = static_cast<int32_t>(x);
    int32_t top = static_cast<int32_t>(y);
    if (left < 0 || left > GetSystemMetrics(SM_CXFULLSCREEN) || top < 0 ||
        top > GetSystemMetrics(SM_CYFULLSCREEN))
        return;
    MoveWindow(g_mainWindow, left, top, kRestoredWidth, kRestoredHeight, TRUE);
}

void SaveWindowPlacement() {
    if (IsIconic(g_mainWindow)) return;
    RECT r;
    GetWindowRect(g_mainWindow, &r);
    SaveDword("x_pos", static_cast<DWORD>(r.left));
    SaveDword("y_pos", static_cast<DWORD>(r.top));
}

void ShowFileTitle() {
    // The last backslash that is a character of its own: in code page 936 a
    // double-byte character's trail byte may be 0x5C too.
    const char* name = g_programFilePath;
    for (const char* p = g_programFilePath; *p != '\0'; ++p) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != '\0')
            ++p;
        else if (*p == '\\')
            name = p + 1;
    }
    char title[kProgramPathChars + 32];
    std::snprintf(title, sizeof(title), "MORVANE V1.3 - [%s]", name);
    SetWindowTextA(g_mainWindow, title);
}
