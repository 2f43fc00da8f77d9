// MORVANE's entry: start values, the command line, then the main window.
#include <windows.h>
#include <commctrl.h>

#include "app_state.h"
#include "cmdline.h"
#include "main_window.h"
#include "resource.h"

HINSTANCE g_moduleInstance;

namespace {

// The text after the program's name and the blanks (bytes 0x01..0x20) that
// follow it, as the platform's start-up code hands it to a windowed program.
// Taken here with every byte compared unsigned: the runtime's own start-up
// compares signed chars, so it takes a code page 936 byte for a blank: it
// drops a leading Chinese character of the arguments, and of an unquoted
// program name it takes everything from the first Chinese character on for
// the arguments.
const char* ArgumentText(const char* line) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    bool quoted = false;
    while (*p > ' ' || (*p != '\0' && quoted)) {
        if (*p == '"') quoted = !quoted;
        if (IsDBCSLeadByte(*p) && p[1] != '\0') ++p;
        ++p;
    }
    while (*p != '\0' && *p <= ' ')
        ++p;
    return reinterpret_cast<const char*>(p);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    ResetStartupState();
    g_moduleInstance = instance;
    if (ParseCommandLine(ArgumentText(GetCommandLineA())) == kCommandLineInvalid) {
        MessageBoxA(nullptr, kHelpText, "MORVANE", MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
    return 0;
}
