// MORVANE's entry: start values, the command line, then the main window.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "cmdline.h"
#include "main_window.h"
#include "resource.h"
#include "texts.h"
#include "window_handles.h"

HINSTANCE g_moduleInstance; // set once at the entry

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    ResetStartupState();
    g_moduleInstance = instance;
    if (ParseCommandLine(ArgumentText(GetCommandLineA())) == kCommandLineInvalid) {
        MessageBoxA(nullptr, kHelpText, kTextCaption, MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
    return 0;
}
