// The ATmega lock and fuse bytes as check boxes: a box is checked when its bit
// is programmed (0).
#include <cstring>

#include "centred_message.h"
#include "config_bytes.h"
#include "config_controls.h"
#include "config_dialogs.h"
#include "engine_state.h"
#include "resource.h"
#include "texts.h"

namespace {

BOOL OnInitDialog(HWND dialog) {
    int32_t mcu = g_mcuIndex;
    for (const ConfigBox& box : kConfigBoxes) {
        if (ConfigBoxRelabelled(box, mcu))
            SetDlgItemTextA(dialog, ConfigBoxControl(box), ConfigBoxCaption(box, mcu));
        if (!ConfigBoxEnabled(box, mcu))
            EnableWindow(GetDlgItem(dialog, ConfigBoxControl(box)), FALSE);
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_CONFIG_READ, kOpeningRead), 0);
    CentreOverMainWindow(dialog);
    return TRUE;
}

template <size_t N> void Append(char (&text)[N], const char* more) {
    strncat(text, more, N - strlen(text) - 1);
}

// The boxes of every byte marked read, checked for a programmed bit.
void ShowBytes(HWND dialog, const MegaConfig& config) {
    for (const ConfigBox& box : kConfigBoxes)
        if (config.read[box.byte])
            CheckDlgButton(dialog, ConfigBoxControl(box),
                           ConfigBoxChecked(box, config) ? BST_CHECKED : BST_UNCHECKED);
}

void OnRead(HWND dialog, bool opening) {
    MegaConfig config = {};
    EngineResult result =
        ReadMegaConfig(static_cast<uint32_t>(g_deviceIndex.load()), g_mcuIndex, &config);
    ShowBytes(dialog, config);
    if (result != kResultOk) {
        ShowConfigMessage(dialog, kTextTransferFailed, MB_ICONEXCLAMATION);
        return;
    }
    if (opening) {
        ShowModelCaption(dialog);
    } else {
        ShowModelMessage(dialog, kTextReadDone);
    }
}

// Asks before a write after which the chip may no longer be programmed in
// system; No is the default. True to write.
bool ConfirmHazards(HWND dialog, uint8_t hazards) {
    if (hazards == 0) return true;
    static const struct {
        uint8_t hazard;
        const char* line;
    } kLines[] = {
        {kHazardResetDisabled, kTextHazardResetDisabled}, {kHazardDebugWire, kTextHazardDebugWire},
        {kHazardExternalClock, kTextHazardExternalClock}, {kHazardSlowClock, kTextHazardSlowClock},
        {kHazardClockPart, kTextHazardClockPart}, {kHazardSlowCrystal, kTextHazardSlowCrystal},
    };
    char text[512] = "";
    Append(text, kTextHazardHeading);
    for (const auto& l : kLines)
        if (hazards & l.hazard) Append(text, l.line);
    Append(text, kTextHazardQuestion);
    return ShowDialogMessage(dialog, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// The failure of a write that the chip did not take whole: the bits that read
// back otherwise, and why where the chip's lock bits tell it.
void ShowNotTaken(HWND dialog, const MegaConfig& written, const MegaConfig& held,
                  const uint8_t differing[kMegaByteCount]) {
    char text[512];
    FormatWithModel(text, sizeof(text), kTextMegaNotTaken);
    bool lockCleared = false, fuseRefused = false;
    for (const ConfigBox& box : kConfigBoxes) {
        if (((differing[box.byte] >> box.bit) & 1) == 0) continue;
        Append(text, " ");
        Append(text, ConfigBoxCaption(box, g_mcuIndex));
        if (box.byte == kMegaLock)
            lockCleared = lockCleared || ((written.value[kMegaLock] >> box.bit) & 1) != 0;
        else
            fuseRefused = fuseRefused || (held.value[kMegaLock] & 0x01) == 0; // Lock1
    }
    if (lockCleared) Append(text, kTextLockBitsNeedErase);
    if (fuseRefused) Append(text, kTextFusesLocked);
    ShowConfigMessage(dialog, text, MB_ICONEXCLAMATION);
}

void OnWrite(HWND dialog) {
    bool checked[kConfigBoxCount];
    for (int i = 0; i < kConfigBoxCount; ++i)
        checked[i] = IsDlgButtonChecked(dialog, ConfigBoxControl(kConfigBoxes[i])) == BST_CHECKED;
    MegaConfig config = ComposeMegaConfig(checked);
    if (!ConfirmHazards(dialog, MegaConfigHazards(g_mcuIndex, config))) return;
    const uint32_t device = static_cast<uint32_t>(g_deviceIndex.load());
    MegaByte failed = kMegaLock;
    if (WriteMegaConfig(device, g_mcuIndex, config, &failed) != kResultOk) {
        bool lockOrExtended = failed == kMegaLock || failed == kMegaExtFuse;
        ShowConfigMessage(dialog, kTextTransferFailed,
                          lockOrExtended ? MB_ICONEXCLAMATION : MB_ICONINFORMATION);
        return;
    }
    // Proven by one read of the bytes, which the boxes then show.
    MegaConfig held = {};
    uint8_t differing[kMegaByteCount];
    EngineResult verified = VerifyMegaConfig(device, g_mcuIndex, config, &held, differing);
    ShowBytes(dialog, held);
    if (verified == kResultVerifyFailed) {
        ShowNotTaken(dialog, config, held, differing);
    } else if (verified != kResultOk) {
        ShowConfigMessage(dialog, kTextTransferFailed, MB_ICONEXCLAMATION);
    } else {
        ShowModelMessage(dialog, kTextMegaWriteDone);
    }
}

// Check all and clear all cover the boxes the model uses.
void SetAllBoxes(HWND dialog, UINT state) {
    for (const ConfigBox& box : kConfigBoxes)
        if (ConfigBoxEnabled(box, g_mcuIndex)) CheckDlgButton(dialog, ConfigBoxControl(box), state);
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
        if (!DialogMessageShown()) EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    }
    return FALSE;
}
