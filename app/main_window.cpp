#include "main_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "bridge_streams.h"
#include "centred_message.h"
#include "cmdline.h"
#include "config_dialogs.h"
#include "device_connection.h"
#include "download_job.h"
#include "engine_state.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "progress.h"
#include "resource.h"
#include "settings.h"
#include "texts.h"

HWND g_mainWindow;

namespace {

// The size a restored window gets, in pixels at 96 dpi: the template's
// dialog units grow with the system's dpi, and so does this size.
constexpr int kRestoredWidth = 474;
constexpr int kRestoredHeight = 244;
constexpr int kBaseDpi = 96;

// Set when the window opens, on the window's thread; the job's thread sends
// the bar its messages.
HWND g_progressBar;
HMENU g_systemMenu;

// The values below: the window's thread only.
// 1 from a confirmed close until the window ends: the close finishes when the
// job reports its end, and no new work starts meanwhile.
bool g_closing = false;
// 1 while a command on the window's thread holds the window: a device command
// (identification, reset, a configuration dialog), the file-open dialog, the
// help text or the close question. A user cannot click under them; commands
// posted to the window meanwhile do nothing.
bool g_windowHeld = false;
// A close that came while the window was held: it goes on once that ends.
bool g_closeWaiting = false;
// 1 while the close question is on screen: further closes are dropped.
bool g_closeAsking = false;

void OnClose(HWND window);

// The engine's progress and status port, wired to the bar and the status line.
// The job calls it on its own thread; the calls go synchronously to this one.
void BarGetRange(ProgressRange* range) {
    PBRANGE limits = {};
    SendMessageA(g_progressBar, PBM_GETRANGE, 1, reinterpret_cast<LPARAM>(&limits));
    range->low = limits.iLow;
    range->high = limits.iHigh;
}
void BarSetPosition(int32_t position) {
    SendMessageA(g_progressBar, PBM_SETPOS, position, 0);
}
void BarAdvance(int32_t step) {
    SendMessageA(g_progressBar, PBM_DELTAPOS, step, 0);
}
const ProgressPort kWindowProgress = {BarGetRange, BarSetPosition, BarAdvance, SetStatusLine};

void CheckFastSerialItem() {
    CheckMenuItem(g_systemMenu, IDM_FAST_SERIAL,
                  MF_BYCOMMAND | (g_fastSerialMode != 0 ? MF_CHECKED : MF_UNCHECKED));
}

void ToggleFastSerialMode() {
    // A greyed item (an open chip without the hardware stream) cannot be
    // chosen; a command posted for it does nothing.
    UINT state = GetMenuState(g_systemMenu, IDM_FAST_SERIAL, MF_BYCOMMAND);
    if (state & (MF_GRAYED | MF_DISABLED)) return;
    g_fastSerialMode = (state & MF_CHECKED) ? 0 : 1;
    CheckFastSerialItem();
    SaveFastSerialMode(g_fastSerialMode);
}

void RestoreWindowPlacement() {
    int32_t left, top;
    if (!LoadWindowPosition(&left, &top)) return;
    if (left < 0 || left > GetSystemMetrics(SM_CXFULLSCREEN) || top < 0 ||
        top > GetSystemMetrics(SM_CYFULLSCREEN))
        return;
    HDC screen = GetDC(nullptr);
    const int width = MulDiv(kRestoredWidth, GetDeviceCaps(screen, LOGPIXELSX), kBaseDpi);
    const int height = MulDiv(kRestoredHeight, GetDeviceCaps(screen, LOGPIXELSY), kBaseDpi);
    ReleaseDC(nullptr, screen);
    MoveWindow(g_mainWindow, left, top, width, height, TRUE);
}

void SaveWindowPlacement() {
    if (IsIconic(g_mainWindow)) return;
    RECT r;
    GetWindowRect(g_mainWindow, &r);
    SaveWindowPosition(r.left, r.top);
}

void ShowFileTitle() {
    char title[kProgramPathChars + 32];
    std::snprintf(title, sizeof(title), kTextTitleWithFile, TitleFileName(g_programFilePath));
    SetWindowTextA(g_mainWindow, title);
}

bool JobRuns() {
    return g_jobHandle != -1;
}

// The EEPROM box is for ATmega entries only.
void UpdateEepromBox(HWND window, int32_t selection) {
    HWND box = GetDlgItem(window, IDC_MAIN_EEPROM);
    EnableWindow(box, TRUE);
    if (!OffersEeprom(selection)) {
        CheckDlgButton(window, IDC_MAIN_EEPROM, BST_UNCHECKED);
        EnableWindow(box, FALSE);
    }
}

// A command that holds the window; with `device`, it also works with the
// device, and plug notices wait until it has ended.
void RunHeld(HWND window, void (*command)(HWND), bool device) {
    g_windowHeld = true;
    if (device) g_windowCommandBusy = 1;
    command(window);
    g_windowCommandBusy = 0;
    g_windowHeld = false;
    if (device) RunDeferredDeviceNotices();
    if (g_closeWaiting) {
        g_closeWaiting = false;
        OnClose(window);
    }
}

void RunDeviceCommand(HWND window, void (*command)(HWND)) {
    RunHeld(window, command, true);
}

bool IdentifyForCommand(HWND window) {
    g_mcuIndex = McuSelection(window);
    const char* failure = IdentificationFailureText(IdentifyMcu());
    if (failure != nullptr) SetStatusLine(failure);
    return failure == nullptr;
}

void OnConfigure(HWND window) {
    if (!IdentifyForCommand(window)) return;
    SetStatusLine(kTextIdentified);
    // The MCU index names the model now, also when the list shows "MEGA AUTO".
    bool mega = IsAvrModel(g_mcuIndex);
    DialogBoxParamA(g_moduleInstance, MAKEINTRESOURCEA(mega ? IDD_MEGA_CONFIG : IDD_AT89_LOCK),
                    window, mega ? MegaConfigDialogProc : At89LockDialogProc, 0);
}

void OnReset(HWND window) {
    SetStatusLine(kTextResetting);
    if (!IdentifyForCommand(window)) return;
    uint32_t device = static_cast<uint32_t>(g_deviceIndex.load());
    int result = IsAvrModel(g_mcuIndex) ? ResetAvr(device) : ResetAt89(device);
    SetStatusLine(result == 1 ? kTextResetDone : kTextTransferFailed);
}

void OnBrowse(HWND window) {
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    dialog.hwndOwner = window;
    dialog.lpstrFilter = kTextOpenFileFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = g_programFilePath;
    dialog.nMaxFile = kProgramPathChars;
    dialog.lpstrTitle = kTextOpenFileTitle;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_READONLY;
    if (!GetOpenFileNameA(&dialog)) return;
    SetStatusLine(g_programFilePath);
    ShowFileTitle();
    EnableWindow(GetDlgItem(window, IDC_MAIN_DOWNLOAD), TRUE);
    g_fileChosenFlag = 1;
}

void OnEepromBox(HWND window) {
    SetStatusLine(IsDlgButtonChecked(window, IDC_MAIN_EEPROM) == BST_CHECKED ? kTextToEeprom
                                                                             : kTextToFlash);
}

void ShowCommandHelp(HWND window) {
    ShowCentredMessage(window, kHelpText, kTextCaption, MB_OK | MB_ICONINFORMATION);
}

void OnDownload(HWND window) {
    if (g_closing || g_windowHeld) return;
    if (JobRuns())
        RequestJobStop(window);
    else
        StartDownloadJob(window);
}

void RunStartAction(HWND window) {
    if (std::strcmp(g_actionWord, "WF") == 0) {
        OnDownload(window);
    } else if (std::strcmp(g_actionWord, "WE") == 0) {
        CheckDlgButton(window, IDC_MAIN_EEPROM, BST_CHECKED);
        OnDownload(window);
    } else if (std::strcmp(g_actionWord, "RM") == 0) {
        RunDeviceCommand(window, OnReset);
    }
}

BOOL OnInitDialog(HWND window) {
    g_mainWindow = window;
    g_systemMenu = GetSystemMenu(window, FALSE);
    InsertMenuA(g_systemMenu, SC_CLOSE, MF_BYCOMMAND | MF_STRING, IDM_FAST_SERIAL,
                kTextFastSerialItem);
    InsertMenuA(g_systemMenu, SC_CLOSE, MF_BYCOMMAND | MF_STRING, IDM_COMMAND_HELP,
                kTextCommandHelpItem);
    InsertMenuA(g_systemMenu, SC_CLOSE, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
    HICON icon = LoadIconA(g_moduleInstance, MAKEINTRESOURCEA(IDI_MAIN));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    if (g_fileChosenFlag == 1)
        ShowFileTitle();
    else
        SetWindowTextA(window, kTextTitleWithoutFile);

    g_progressBar = GetDlgItem(window, IDC_MAIN_PROGRESS);
    SendMessageA(g_progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, kProgressSpan));
    SendMessageA(g_progressBar, PBM_SETPOS, g_progressRange.low, 0);
    SetProgressPort(&kWindowProgress);

    HWND list = GetDlgItem(window, IDC_MAIN_MCU_LIST);
    for (const McuInfo& mcu : kMcuList)
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mcu.name));
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(LoadMcuIndex()), 0);
    if (g_startActionFlag == 1)
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(g_mcuIndex.load()), 0);
    UpdateEepromBox(window, McuSelection(window));

    RestoreWindowPlacement();

    if (ScanForDevice() && g_startActionFlag == 1) RunStartAction(window);
    RegisterDeviceNotices();
    return TRUE;
}

void FinishClose(HWND window) {
    CloseDeviceConnection();
    SaveWindowPlacement();
    g_mcuIndex = McuSelection(window);
    SaveMcuIndex(g_mcuIndex);
    SetProgressPort(nullptr);
    EndDialog(window, 0);
}

void OnClose(HWND window) {
    if (g_closing || g_closeAsking) return;
    if (g_windowHeld) {
        g_closeWaiting = true;
        return;
    }
    if (JobRuns()) {
        g_closeAsking = true;
        g_windowHeld = true;
        int answer = ShowCentredMessage(window, kTextCloseDuringJob, kTextCaption,
                                        MB_YESNO | MB_ICONQUESTION);
        g_windowHeld = false;
        g_closeAsking = false;
        if (answer == IDNO) return;
    }
    g_closing = true;
    StopDeviceNotices();
    g_stopFlag = 1;
    SetStatusLine(kTextWaitingForStop);
    // The job updates the window synchronously: let it end while this thread
    // serves its messages, and finish when it reports its end.
    if (!JobRuns()) FinishClose(window);
}

void OnJobEnded(HWND window) {
    if (g_closing) {
        if (!JobRuns()) FinishClose(window);
        return;
    }
    RunDeferredDeviceNotices();
}

BOOL OnCommand(HWND window, int id) {
    // Every handler but those of Esc, exit and download does nothing while a job runs.
    switch (id) {
    case IDCANCEL:
    case IDC_MAIN_EXIT:
        SendMessageA(window, WM_CLOSE, 0, 0);
        return TRUE;
    case IDC_MAIN_DOWNLOAD:
        OnDownload(window);
        return TRUE;
    case IDC_MAIN_BROWSE:
    case IDC_MAIN_MCU_LIST:
    case IDC_MAIN_CONFIGURE:
    case IDC_MAIN_EEPROM:
    case IDC_MAIN_RESET:
        break;
    default:
        return FALSE;
    }
    if (JobRuns() || g_closing || g_windowHeld) return TRUE;
    switch (id) {
    case IDC_MAIN_BROWSE:
        RunHeld(window, OnBrowse, false);
        break;
    case IDC_MAIN_MCU_LIST:
        g_mcuIndex = McuSelection(window);
        UpdateEepromBox(window, g_mcuIndex);
        break;
    case IDC_MAIN_CONFIGURE:
        RunDeviceCommand(window, OnConfigure);
        break;
    case IDC_MAIN_EEPROM:
        OnEepromBox(window);
        break;
    case IDC_MAIN_RESET:
        RunDeviceCommand(window, OnReset);
        break;
    }
    return TRUE;
}

BOOL OnSysCommand(HWND window, WPARAM command) {
    switch (command) {
    case IDM_FAST_SERIAL:
        if (!g_windowHeld) ToggleFastSerialMode();
        return TRUE;
    case IDM_COMMAND_HELP:
        if (!g_windowHeld) RunHeld(window, ShowCommandHelp, false);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void PrepareFastSerialItem() {
    CheckMenuItem(g_systemMenu, IDM_FAST_SERIAL, MF_BYCOMMAND | MF_UNCHECKED);
    EnableMenuItem(g_systemMenu, IDM_FAST_SERIAL,
                   MF_BYCOMMAND | (g_fastCapableFlag == 1 ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
}

void ApplySavedFastSerialMode() {
    g_fastSerialMode = LoadFastSerialMode();
    CheckFastSerialItem();
}

int32_t McuSelection(HWND window) {
    HWND list = GetDlgItem(window, IDC_MAIN_MCU_LIST);
    LRESULT selection = SendMessageA(list, CB_GETCURSEL, 0, 0);
    if (selection != CB_ERR) return static_cast<int32_t>(selection);
    SendMessageA(list, CB_SETCURSEL, kMcuAuto, 0);
    UpdateEepromBox(window, kMcuAuto);
    return kMcuAuto;
}

void SetStatusLine(const char* text) {
    SetDlgItemTextA(g_mainWindow, IDC_MAIN_STATUS, text);
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) noexcept {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(window);
    case WM_COMMAND:
        return OnCommand(window, LOWORD(wParam));
    case WM_SYSCOMMAND:
        return OnSysCommand(window, wParam);
    case WM_CLOSE:
        OnClose(window);
        return TRUE;
    case kMsgDeviceNotice:
        HandleDeviceNotice(static_cast<uint32_t>(wParam));
        return TRUE;
    case kMsgJobEnded:
        OnJobEnded(window);
        return TRUE;
    }
    return FALSE;
}
