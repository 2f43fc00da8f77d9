// MORVANE's entry: start values, the command line, then the main window.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "cmdline.h"
#include "main_window.h"
#include "resource.h"

HINSTANCE g_moduleInstance;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    ResetStartupState();
    g_moduleInstance = instance;
    if (ParseCommandLine(commandLine) == kCommandLineInvalid) {
        MessageBoxA(nullptr, kHelpText, "MORVANE", MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
    return 0;
}
