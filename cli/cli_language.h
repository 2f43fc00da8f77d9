// morvane-cli speaks one language per run: Chinese or English, from the
// locale (Linux: LC_ALL, LC_MESSAGES, LANG; Windows: the user's UI language)
// or from --lang. Every console text is written once at its call site, in
// either language, and has its pair in one table (cli_translations.cpp); the
// console, the help and the line's records show the run's language's half.
#pragma once

#include <string>
#include <vector>

enum class CliLanguage { Chinese, English };

// The language of a locale's settings: the first non-empty of the three;
// Chinese when it starts with "zh", English otherwise (also for "C", "POSIX"
// and none at all).
CliLanguage LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The user's language as the system gives it (cli_language_posix.cpp,
// cli_language_win32.cpp).
CliLanguage SystemCliLanguage();

// The run's language (the system's until set).
void SetCliLanguage(CliLanguage language);
CliLanguage CurrentCliLanguage();

// Takes --lang zh|en (--lang=zh) out of the words argv[1..] (up to "--"),
// into *language. False with the usage error's reason, in the run's language,
// for another value or none.
bool TakeLanguageOption(std::vector<const char*>* words, CliLanguage* language,
                        std::string* error);

// The run's language's version of a known text (a format is looked up before
// it is formatted); other texts as they are.
const char* L(const char* text);
// A text, formatted or composed ("FILE line 3: checksum ..."), in the run's
// language: a known text; one that a known format makes (its arguments
// translated where they are known texts themselves); or "WHERE: REASON" with
// a known reason. Other texts as they are.
std::string Localized(const std::string& text);

// The word of an exit status on a production line's console lines ("verify",
// "校验错误"); the log keeps StatusWord's.
const char* CliStatusText(int status);

// The table: each console text in Chinese and in English.
struct CliTextPair {
    const char* chinese;
    const char* english;
};
extern const CliTextPair kCliTextPairs[];
extern const int kCliTextPairCount;
