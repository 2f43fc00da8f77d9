// MORVANE's four settings of the current user, under one registry key that is
// opened and closed around each access. An absent value, or one of another
// type or size, takes its default; registry errors are never shown. Called on
// the window's thread only.
#pragma once

#include <cstdint>

// "SPIBit": 0 or 1; 1 when absent.
int32_t LoadFastSerialMode();
void SaveFastSerialMode(int32_t mode);
// "IniMcuIndex": a list position; anything else is automatic detection.
int32_t LoadMcuIndex();
void SaveMcuIndex(int32_t index);
// "x_pos" and "y_pos": false unless both are there.
bool LoadWindowPosition(int32_t* left, int32_t* top);
void SaveWindowPosition(int32_t left, int32_t top);
