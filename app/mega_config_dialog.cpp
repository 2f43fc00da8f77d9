// The ATmega lock and fuse bytes as check boxes: a box is checked when its bit
// is programmed (0).
#include "centred_message.h"
#include "config_bytes.h"
#include "config_dialogs.h"
#include "engine_state.h"
#include "resource.h"

namespace {

BOOL OnInitDialog(HWND dialog) {
    int32_t mcu = g_mcuIndex;
    for (const ConfigBox& box : kConfigBoxes) {
        if (ConfigBoxRelabelled(box, mcu))
            SetDlgItemTextA(dialog, box.id, ConfigBoxCaption(box, mcu));
        if (!ConfigBoxEnabled(box, mcu)) EnableWindow(GetDlgItem(dialog, box.id), FALSE);
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_CONFIG_READ, kOpeningRead), 0);
    CentreOverMainWindow(dialog);
    return TRUE;
}

void OnRead(HWND dialog, bool opening) {
    MegaConfig config = {};
    EngineResult result =
        ReadMegaConfig(static_cast<uint32_t>(g_deviceIndex.load()), g_mcuIndex, &config);
    for (const ConfigBox& box : kConfigBoxes)
        if (config.read[box.byte])
            CheckDlgButton(dialog, box.id,
                           ConfigBoxChecked(box, config) ? BST_CHECKED : BST_UNCHECKED);
    if (result != kResultOk) {
        ShowConfigMessage(dialog, "数据传输失败", MB_ICONEXCLAMATION);
        return;
    }
    if (opening) {
        ShowModelCaption(dialog);
    } else {
        ShowModelMessage(dialog, "%s读配置成功!");
    }
}

void OnWrite(HWND dialog) {
    bool checked[kConfigBoxCount];
    for (int i = 0; i < kConfigBoxCount; ++i)
        checked[i] = IsDlgButtonChecked(dialog, kConfigBoxes[i].id) == BST_CHECKED;
    MegaConfig config = ComposeMegaConfig(checked);
    MegaByte failed = kMegaLock;
    if (WriteMegaConfig(static_cast<uint32_t>(g_deviceIndex.load()), g_mcuIndex, config, &failed) !=
        kResultOk) {
        bool lockOrExtended = failed == kMegaLock || failed == kMegaExtFuse;
        ShowConfigMessage(dialog, "数据传输失败",
                          lockOrExtended ? MB_ICONEXCLAMATION : MB_ICONINFORMATION);
        return;
    }
    ShowModelMessage(dialog, "%s写配置成功!");
}

// Check all and clear all cover the boxes the model uses.
void SetAllBoxes(HWND dialog, UINT state) {
    for (const ConfigBox& box : kConfigBoxes)
        if (ConfigBoxEnabled(box, g_mcuIndex)) CheckDlgButton(dialog, box.id, state);
}

BOOL OnCommand(HWND dialog, WORD id, WORD code) {
    switch (id) {
    case IDC_CONFIG_READ:
        OnRead(dialog, code == kOpeningRead);
        break;
    case IDC_CONFIG_WRITE:
        OnWrite(dialog);
        break;
    case IDC_CONFIG_CHECK_ALL:
        SetAllBoxes(dialog, BST_CHECKED);
        break;
    case IDC_CONFIG_CLEAR_ALL:
        SetAllBoxes(dialog, BST_UNCHECKED);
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

INT_PTR CALLBACK MegaConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) noexcept {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    }
    return FALSE;
}
