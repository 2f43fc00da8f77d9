#include <windows.h>

#include "cli_language.h"

// The user's UI language, as console tools of Windows follow it.
CliLanguage SystemCliLanguage() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? CliLanguage::Chinese
                                                                      : CliLanguage::English;
}
