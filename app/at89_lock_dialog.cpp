// The AT89S5x lock mode as four radio buttons, one per mode.
#include <cstdio>

#include "centred_message.h"
#include "config_bytes.h"
#include "config_controls.h"
#include "config_dialogs.h"
#include "engine_state.h"
#include "resource.h"
#include "texts.h"

namespace {

BOOL OnInitDialog(HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_CONFIG_READ, kOpeningRead), 0);
    CentreOverMainWindow(dialog);
    return TRUE;
}

void OnRead(HWND dialog, bool opening) {
    int32_t mode = 0;
    if (ReadAt89Lock(static_cast<uint32_t>(g_deviceIndex.load()), &mode) != kResultOk) {
        ShowConfigMessage(dialog, kTextTransferFailed, MB_ICONINFORMATION);
        return;
    }
    CheckRadioButton(dialog, IDC_LOCK_MODE_0, IDC_LOCK_MODE_3, LockModeControl(mode));
    if (opening) {
        ShowModelCaption(dialog);
    } else {
        ShowModelMessage(dialog, kTextReadDone);
    }
}

// The lock mode the chip did not take, and the one it holds; lock bits once
// in force are cleared only by a chip erase.
void ShowNotTaken(HWND dialog, int32_t asked, int32_t held) {
    char heading[64];
    FormatWithModel(heading, sizeof(heading), kTextAt89NotTaken);
    char text[256];
    std::snprintf(text, sizeof(text), kTextAt89NotTakenDetail, heading,
                  kAt89LockButtons[asked].caption, kAt89LockButtons[held].caption,
                  held > asked ? kTextLockBitsNeedErase : "");
    ShowConfigMessage(dialog, text, MB_ICONEXCLAMATION);
}

void OnWrite(HWND dialog) {
    int32_t mode = -1;
    for (int32_t m = 0; m < kAt89LockModeCount && mode < 0; ++m)
        if (IsDlgButtonChecked(dialog, LockModeControl(m)) == BST_CHECKED) mode = m;
    // Only a failed opening read leaves every button unchecked: nothing is sent.
    if (mode < 0) {
        ShowConfigMessage(dialog, kTextChooseLockMode, MB_ICONINFORMATION);
        return;
    }
    const uint32_t device = static_cast<uint32_t>(g_deviceIndex.load());
    int32_t held = -1;
    EngineResult result = WriteAt89Lock(device, mode);
    // Proven by one read of the lock mode, which the buttons then show.
    if (result == kResultOk) result = VerifyAt89Lock(device, mode, &held);
    if (result != kResultOk && result != kResultVerifyFailed) {
        ShowConfigMessage(dialog, kTextTransferFailed, MB_ICONINFORMATION);
        return;
    }
    CheckRadioButton(dialog, IDC_LOCK_MODE_0, IDC_LOCK_MODE_3, LockModeControl(held));
    if (result == kResultVerifyFailed) {
        ShowNotTaken(dialog, mode, held);
        return;
    }
    ShowModelMessage(dialog, kTextAt89WriteDone);
}

BOOL OnCommand(HWND dialog, WORD id, WORD code) {
    if (DialogMessageShown()) return TRUE;
    switch (id) {
    case IDC_CONFIG_READ:
        OnRead(dialog, code == kOpeningRead);
        break;
    case IDC_CONFIG_WRITE:
        OnWrite(dialog);
        break;
    case IDC_CONFIG_CANCEL:
        EndDialog(dialog, 0);
        break;
    default:
        break; // Esc and Enter included: the dialog stays open
    }
    return TRUE;
}

} // namespace

INT_PTR CALLBACK At89LockDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) noexcept {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_CLOSE:
        if (!DialogMessageShown()) EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    }
    return FALSE;
}
