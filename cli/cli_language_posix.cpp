#include <cstdlib>

#include "cli_language.h"

CliLanguage SystemCliLanguage() {
    return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                            std::getenv("LANG"));
}
