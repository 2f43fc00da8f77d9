// PortScout: finds the serial ports of KQ417 bridges and lists serial ports as
// they are plugged in and pulled out. Its whole interface is one modal dialog.
#include <windows.h>

#include "finder_dialog.h"
#include "resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return static_cast<int>(
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_FINDER), nullptr, FinderDialogProc, 0));
}
