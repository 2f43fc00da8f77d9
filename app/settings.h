// MORVANE's four settings of the current user, the fast serial mode's menu
// item, the window's position and its title.
#pragma once

#include <cstdint>

void PrepareFastSerialItem();
void LoadFastSerialMode();
void CheckFastSerialItem();
void ToggleFastSerialMode();
void SaveFastSerialMode();
int32_t LoadMcuIndex();
void SaveMcuIndex(int32_t index);
void RestoreWindowPlacement();
void SaveWindowPlacement();
void ShowFileTitle();
