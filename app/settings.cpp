#include "settings.h"

#include <windows.h>

#include "mcu_catalogue.h"

namespace {

const char kSettingsKey[] = "Software\\Velquist\\morvane";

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

int32_t LoadFastSerialMode() {
    DWORD value = 1;
    LoadDword("SPIBit", &value);
    return value != 0 ? 1 : 0;
}

void SaveFastSerialMode(int32_t mode) {
    SaveDword("SPIBit", static_cast<DWORD>(mode));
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

bool LoadWindowPosition(int32_t* left, int32_t* top) {
    DWORD x, y;
    if (!LoadDword("x_pos", &x) || !LoadDword("y_pos", &y)) return false;
    *left = static_cast<int32_t>(x);
    *top = static_cast<int32_t>(y);
    return true;
}

void SaveWindowPosition(int32_t left, int32_t top) {
    SaveDword("x_pos", static_cast<DWORD>(left));
    SaveDword("y_pos", static_cast<DWORD>(top));
}
