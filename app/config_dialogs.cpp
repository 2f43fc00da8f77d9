#include "config_dialogs.h"

#include <cstdio>

#include "centred_message.h"
#include "engine_state.h"
#include "mcu_catalogue.h"
#include "texts.h"

void FormatWithModel(char* out, size_t size, const char* format) {
    std::snprintf(out, size, format, kMcuList[g_mcuIndex.load()].name);
}

namespace {

// The window's thread only.
bool g_messageShown = false;

} // namespace

int ShowDialogMessage(HWND dialog, const char* text, UINT type) {
    const bool outer = !g_messageShown;
    g_messageShown = true;
    const int answer = ShowCentredMessage(dialog, text, kTextCaption, type);
    if (outer) g_messageShown = false;
    return answer;
}

bool DialogMessageShown() {
    return g_messageShown;
}

void ShowConfigMessage(HWND dialog, const char* text, UINT icon) {
    ShowDialogMessage(dialog, text, MB_OK | icon);
}

void ShowModelMessage(HWND dialog, const char* format) {
    char text[64];
    FormatWithModel(text, sizeof(text), format);
    ShowConfigMessage(dialog, text, MB_ICONINFORMATION);
}

void ShowModelCaption(HWND dialog) {
    char caption[64];
    FormatWithModel(caption, sizeof(caption), kTextConfigCaption);
    SetWindowTextA(dialog, caption);
}
