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
#include "morvane_engine.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "progress.h"
#include "resource.h"
#include "settings.h"
#include "texts.h"
#include "window_handles.h"
#include "window_rules.h"

HWND g_mainWindow;

namespace {

// The size a restored window gets, in pixels at 96 dpi: the template's
// dialog units grow with the system's dpi, and so does this size.
constexpr int kRestoredWidth = 474;
constexpr int kRestoredHeight = 244;
constexpr int kBaseDpi = 96;
constexpr int kStatusChars = 256;
// The timer that withdraws the close question once its job has ended.
constexpr UINT_PTR kTimerQuestionOutlived = 1;

// Set when the window opens, on the window's thread; the job's thread sends
// the bar its messages.
HWND g_progressBar;
HMENU g_systemMenu;

// The values below: the window's thread only.
WindowState g_state;
// The last text of a job that did not succeed (g_state.failedJobBridge).
char g_jobFailureText[kStatusChars];

// The download button's own procedure, and the last press on the button: its
// message time, whether it is still down, and whether the button is handling
// the release that ends it (the click it reports then is that press's).
WNDPROC g_downloadButtonProc;
DWORD g_downloadPressTime = 0;
bool g_downloadPressed = false;
bool g_downloadReleasing = false;

void OnClose(HWND window);

bool JobRuns() {
    return g_jobHandle != -1;
}

WindowMode Mode() {
    return ModeOf(g_state, JobRuns());
}

bool Runs(WindowCommand command) {
    return Verdict(Mode(), command) == kCommandRuns;
}

// Every control as the state says.
void ApplyControls() {
    HWND window = g_mainWindow;
    const LRESULT selection = SendDlgItemMessageA(window, IDC_MAIN_MCU_LIST, CB_GETCURSEL, 0, 0);
    const ControlLook look =
        LookOf(g_state, selection != CB_ERR && OffersEeprom(static_cast<int32_t>(selection)),
               g_fastCapableFlag == 1, g_fastSerialMode != 0);
    EnableWindow(GetDlgItem(window, IDC_MAIN_DOWNLOAD), look.download);
    EnableWindow(GetDlgItem(window, IDC_MAIN_BROWSE), look.browse);
    EnableWindow(GetDlgItem(window, IDC_MAIN_CONFIGURE), look.configure);
    EnableWindow(GetDlgItem(window, IDC_MAIN_RESET), look.reset);
    EnableWindow(GetDlgItem(window, IDC_MAIN_EEPROM), look.eepromBox);
    const char* buttonText = look.stopText ? kTextStopButton : kTextDownloadButton;
    char shown[8] = "";
    GetDlgItemTextA(window, IDC_MAIN_DOWNLOAD, shown, sizeof(shown));
    if (std::strcmp(shown, buttonText) != 0) SetDlgItemTextA(window, IDC_MAIN_DOWNLOAD, buttonText);
    EnableMenuItem(g_systemMenu, IDM_FAST_SERIAL,
                   MF_BYCOMMAND | (look.fastItemEnabled ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    CheckMenuItem(g_systemMenu, IDM_FAST_SERIAL,
                  MF_BYCOMMAND | (look.fastItemChecked ? MF_CHECKED : MF_UNCHECKED));
}

// The status line. A command's text replaces a failed job's last word;
// the job's own texts and the device connection's do not.
void WriteStatus(const char* text) {
    SetDlgItemTextA(g_mainWindow, IDC_MAIN_STATUS, text);
}

void ShowStatus(const char* text) {
    g_state.failedJobBridge = kNoBridge;
    WriteStatus(text);
}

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
const ProgressPort kWindowProgress = {BarGetRange, BarSetPosition, BarAdvance, WriteStatus};

// What the window shows for a change of the device connection. deferred: it
// came from notices kept during a job or a device command.
void ShowConnectionChange(ConnectionChange change, bool deferred) {
    if (change == kConnectionLost) {
        g_state.deviceButtons = false;
        g_state.downloadEnabled = false;
    } else if (change == kConnectionOpened) {
        g_state.deviceButtons = true;
        g_state.downloadEnabled = g_fileChosenFlag == 1;
        g_state.deviceSeen = true;
        // The item 1042 loses its mark; a chip with the hardware stream takes the
        // saved mode.
        if (g_fastCapableFlag == 1) g_fastSerialMode = LoadFastSerialMode();
    }
    switch (StatusAfter(change, deferred, g_state.failedJobBridge, g_deviceIndex.load())) {
    case kStatusDeviceLost:
        WriteStatus(kTextDeviceLost);
        break;
    case kStatusDeviceOpened:
        WriteStatus(kTextDeviceOpened);
        break;
    case kStatusJobFailure:
        WriteStatus(g_jobFailureText);
        break;
    case kStatusKept:
        break;
    }
    ApplyControls();
}

void RunDeferredNotices() {
    ShowConnectionChange(
        RunDeferredDeviceNotices(!g_state.closing, DeviceInUse(g_state, JobRuns())), true);
}

void ToggleFastSerialMode() {
    // A greyed item (an open chip without the hardware stream) cannot be
    // chosen; a command posted for it does nothing.
    if (g_state.deviceSeen && g_fastCapableFlag != 1) return;
    g_fastSerialMode = g_fastSerialMode != 0 ? 0 : 1;
    ApplyControls();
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

// A selection that the EEPROM box does not serve unticks it; the box's
// enabling follows in ApplyControls.
void UpdateEepromBox(HWND window, int32_t selection) {
    if (!OffersEeprom(selection)) CheckDlgButton(window, IDC_MAIN_EEPROM, BST_UNCHECKED);
    ApplyControls();
}

// The MCU list's selection. A list without one (emptied from outside) is
// taken as "MEGA AUTO": that entry is selected, so the list shows what is used.
int32_t McuSelection(HWND window) {
    HWND list = GetDlgItem(window, IDC_MAIN_MCU_LIST);
    LRESULT selection = SendMessageA(list, CB_GETCURSEL, 0, 0);
    if (selection != CB_ERR) return static_cast<int32_t>(selection);
    SendMessageA(list, CB_SETCURSEL, kMcuAuto, 0);
    UpdateEepromBox(window, kMcuAuto);
    return kMcuAuto;
}

// A command that holds the window; a device command also keeps the plug
// notices until it has ended.
void RunHeld(HWND window, void (*command)(HWND), WindowHold hold) {
    g_state.hold = hold;
    command(window);
    g_state.hold = kHoldNone;
    if (hold == kHoldDevice) RunDeferredNotices();
    ApplyControls();
    if (g_state.closeWaiting) {
        g_state.closeWaiting = false;
        OnClose(window);
    }
}

bool IdentifyForCommand(HWND window) {
    g_mcuIndex = McuSelection(window);
    const char* failure = IdentificationFailureText(IdentifyMcu());
    if (failure != nullptr) ShowStatus(failure);
    return failure == nullptr;
}

void OnConfigure(HWND window) {
    if (!IdentifyForCommand(window)) return;
    ShowStatus(kTextIdentified);
    // The MCU index names the model now, also when the list shows "MEGA AUTO".
    bool mega = IsAvrModel(g_mcuIndex);
    DialogBoxParamA(g_moduleInstance, MAKEINTRESOURCEA(mega ? IDD_MEGA_CONFIG : IDD_AT89_LOCK),
                    window, mega ? MegaConfigDialogProc : At89LockDialogProc, 0);
}

void OnReset(HWND window) {
    ShowStatus(kTextResetting);
    if (!IdentifyForCommand(window)) return;
    uint32_t device = static_cast<uint32_t>(g_deviceIndex.load());
    int result = IsAvrModel(g_mcuIndex) ? ResetAvr(device) : ResetAt89(device);
    ShowStatus(result == 1 ? kTextResetDone : kTextTransferFailed);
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
    // The dialog moves the current folder as the user browses (OFN_NOCHANGEDIR
    // does not hold for the open dialog), and a relative name from the command
    // line is opened from it: the folder is put back, whatever the answer.
    char folder[MAX_PATH];
    const DWORD folderChars = GetCurrentDirectoryA(MAX_PATH, folder);
    const BOOL chosen = GetOpenFileNameA(&dialog);
    if (folderChars > 0 && folderChars < MAX_PATH) SetCurrentDirectoryA(folder);
    if (!chosen) return;
    ShowStatus(g_programFilePath);
    ShowFileTitle();
    g_state.downloadEnabled = true;
    g_fileChosenFlag = 1;
}

void OnEepromBox(HWND window) {
    ShowStatus(IsDlgButtonChecked(window, IDC_MAIN_EEPROM) == BST_CHECKED ? kTextToEeprom
                                                                          : kTextToFlash);
}

void ShowCommandHelp(HWND window) {
    ShowCentredMessage(window, kHelpText, kTextCaption, MB_OK | MB_ICONINFORMATION);
}

// press: the message time of the press that ends in this command.
void OnDownload(HWND window, DWORD press) {
    if (!Runs(kCommandDownload)) return;
    if (JobRuns()) {
        // The second click of a double click on 下载 reaches the button that
        // its first click has just turned into the stop button.
        if (!StopCounts(g_state, press, GetDoubleClickTime())) return;
        RequestJobStop();
        g_state.stopAsked = true;
        ApplyControls();
        return;
    }
    g_mcuIndex = McuSelection(window);
    // A list changed during the last job may name a model without EEPROM
    // while the box is still ticked: the box follows the list first.
    UpdateEepromBox(window, g_mcuIndex);
    const int32_t eeprom = IsDlgButtonChecked(window, IDC_MAIN_EEPROM) == BST_CHECKED ? 1 : 0;
    g_state.failedJobBridge = kNoBridge;
    g_state.stopAsked = false;
    g_state.jobStartPress = press;
    if (!StartDownloadJob(window, eeprom)) ShowStatus(kTextThreadFailed);
}

// The press behind a click on the download button: the button's own press
// for the click that its release reports, else the command's message time (a
// command posted to the window, Enter, or any command after a press whose
// release went elsewhere: focus moved away, the button disabled under it).
DWORD DownloadPressTime() {
    return g_downloadPressed && g_downloadReleasing ? g_downloadPressTime
                                                    : static_cast<DWORD>(GetMessageTime());
}

LRESULT CALLBACK DownloadButtonProc(HWND button, UINT message, WPARAM wParam,
                                    LPARAM lParam) noexcept {
    // The second press of a double click comes as WM_LBUTTONDBLCLK.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK ||
        (message == WM_KEYDOWN && wParam == VK_SPACE && (lParam & 0x40000000) == 0)) {
        g_downloadPressTime = static_cast<DWORD>(GetMessageTime());
        g_downloadPressed = true;
    }
    // The button reports its click (WM_COMMAND, sent) while it handles the
    // release; the messages it sends itself meanwhile (BM_SETSTATE) come here too.
    const bool release = message == WM_LBUTTONUP || (message == WM_KEYUP && wParam == VK_SPACE);
    if (release) g_downloadReleasing = true;
    const LRESULT result = CallWindowProcA(g_downloadButtonProc, button, message, wParam, lParam);
    if (release) g_downloadReleasing = g_downloadPressed = false;
    return result;
}

void RunStartAction(HWND window) {
    const DWORD now = GetTickCount();
    if (std::strcmp(g_actionWord, "WF") == 0) {
        OnDownload(window, now);
    } else if (std::strcmp(g_actionWord, "WE") == 0) {
        CheckDlgButton(window, IDC_MAIN_EEPROM, BST_CHECKED);
        OnDownload(window, now);
    } else if (std::strcmp(g_actionWord, "RM") == 0) {
        RunHeld(window, OnReset, kHoldDevice);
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

    HWND download = GetDlgItem(window, IDC_MAIN_DOWNLOAD);
    g_downloadButtonProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(download, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DownloadButtonProc)));

    HWND list = GetDlgItem(window, IDC_MAIN_MCU_LIST);
    for (const McuInfo& mcu : kMcuList)
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mcu.name));
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(LoadMcuIndex()), 0);
    if (g_startActionFlag == 1)
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(g_mcuIndex.load()), 0);
    UpdateEepromBox(window, McuSelection(window));

    RestoreWindowPlacement();

    const ConnectionChange found = ScanForDevice();
    ShowConnectionChange(found, false);
    if (found == kConnectionOpened && g_startActionFlag == 1) RunStartAction(window);
    if (!RegisterDeviceNotices(window))
        WriteStatus(kTextNoticesFailed);
    else if (g_deviceOpenFlag == 0)
        WriteStatus(kTextWatchingDevice);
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
    switch (Verdict(Mode(), kCommandClose)) {
    case kCommandDropped:
        return;
    case kCommandWaits:
        g_state.closeWaiting = true;
        return;
    case kCommandRuns:
        break;
    }
    if (JobRuns()) {
        g_state.hold = kHoldQuestion;
        int answer = ShowCentredMessage(window, kTextCloseDuringJob, kTextCaption,
                                        MB_YESNO | MB_ICONQUESTION);
        g_state.hold = kHoldNone;
        if (answer == IDNO) return;
    }
    g_state.closing = true;
    StopDeviceNotices();
    g_stopFlag = 1;
    ShowStatus(kTextWaitingForStop);
    // The job updates the window synchronously: let it end while this thread
    // serves its messages, and finish when it reports its end.
    if (!JobRuns()) FinishClose(window);
}

void OnJobControls(HWND window, bool busy, bool succeeded) {
    g_state.jobControls = busy;
    g_state.stopAsked = false;
    if (!busy) {
        // The idle look enables configure, browse and reset whether or not a
        // KQ417 is open.
        g_state.deviceButtons = true;
        // Plug notices wait for the job's end: the device values are still the job's.
        g_state.failedJobBridge =
            succeeded || g_deviceOpenFlag != 1 ? kNoBridge : g_deviceIndex.load();
        if (!succeeded) GetDlgItemTextA(window, IDC_MAIN_STATUS, g_jobFailureText, kStatusChars);
    }
    ApplyControls();
    if (!busy && GetForegroundWindow() != window) FlashWindow(window, TRUE);
}

void OnJobEnded(HWND window) {
    if (g_state.closing) {
        if (!JobRuns()) FinishClose(window);
        return;
    }
    // The close question asks about a job that no longer runs: it goes, as
    // answered 否, and the window stays with the job's last text. A timer
    // message comes only once the thread's input has been handled, so a click
    // on 是 that came before still closes the window.
    if (g_state.hold == kHoldQuestion) SetTimer(window, kTimerQuestionOutlived, 0, nullptr);
    RunDeferredNotices();
}

BOOL OnTimer(HWND window, UINT_PTR timer) {
    if (timer != kTimerQuestionOutlived) return FALSE;
    KillTimer(window, timer);
    if (g_state.hold == kHoldQuestion && !JobRuns()) AnswerCentredMessage(IDNO);
    return TRUE;
}

void OnDeviceNotice(uint32_t eventCode) {
    ShowConnectionChange(
        HandleDeviceNotice(eventCode, !g_state.closing, DeviceInUse(g_state, JobRuns())), false);
}

// The command of a control of the window, or kCommandCount for none.
WindowCommand CommandOf(int id) {
    switch (id) {
    case IDC_MAIN_BROWSE:
        return kCommandBrowse;
    case IDC_MAIN_MCU_LIST:
        return kCommandMcuList;
    case IDC_MAIN_CONFIGURE:
        return kCommandConfigure;
    case IDC_MAIN_EEPROM:
        return kCommandEepromBox;
    case IDC_MAIN_RESET:
        return kCommandReset;
    default:
        return kCommandCount;
    }
}

BOOL OnCommand(HWND window, int id) {
    switch (id) {
    case IDCANCEL:
    case IDC_MAIN_EXIT:
        SendMessageA(window, WM_CLOSE, 0, 0);
        return TRUE;
    case IDC_MAIN_DOWNLOAD:
        OnDownload(window, DownloadPressTime());
        return TRUE;
    default:
        break;
    }
    const WindowCommand command = CommandOf(id);
    if (command == kCommandCount) return FALSE;
    if (!Runs(command)) return TRUE;
    switch (command) {
    case kCommandBrowse:
        RunHeld(window, OnBrowse, kHoldCommand);
        break;
    case kCommandMcuList:
        g_mcuIndex = McuSelection(window);
        UpdateEepromBox(window, g_mcuIndex);
        break;
    case kCommandConfigure:
        RunHeld(window, OnConfigure, kHoldDevice);
        break;
    case kCommandEepromBox:
        OnEepromBox(window);
        break;
    case kCommandReset:
        RunHeld(window, OnReset, kHoldDevice);
        break;
    default:
        break;
    }
    return TRUE;
}

BOOL OnSysCommand(HWND window, WPARAM command) {
    switch (command) {
    case IDM_FAST_SERIAL:
        if (Runs(kCommandFastSerial)) ToggleFastSerialMode();
        return TRUE;
    case IDM_COMMAND_HELP:
        if (Runs(kCommandHelp)) RunHeld(window, ShowCommandHelp, kHoldCommand);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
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
        OnDeviceNotice(static_cast<uint32_t>(wParam));
        return TRUE;
    case kMsgJobControls:
        OnJobControls(window, wParam == 1, lParam == 1);
        return TRUE;
    case kMsgJobEnded:
        OnJobEnded(window);
        return TRUE;
    case WM_TIMER:
        return OnTimer(window, wParam);
    }
    return FALSE;
}
