#include "cli_language.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

bool languageSet = false;
CliLanguage runLanguage = CliLanguage::English;

const char* Side(const CliTextPair& pair, CliLanguage language) {
    return language == CliLanguage::Chinese ? pair.chinese : pair.english;
}

// Both halves of every pair, to the pair (the first pair wins a text that two share).
const std::unordered_map<std::string, const CliTextPair*>& Index() {
    static const std::unordered_map<std::string, const CliTextPair*> index = [] {
        std::unordered_map<std::string, const CliTextPair*> built;
        for (int k = 0; k < kCliTextPairCount; ++k) {
            built.emplace(kCliTextPairs[k].chinese, &kCliTextPairs[k]);
            built.emplace(kCliTextPairs[k].english, &kCliTextPairs[k]);
        }
        return built;
    }();
    return index;
}

// ---- formats as patterns ----

// One conversion of a printf format: where it starts and ends, its letter.
struct Conversion {
    size_t begin, end;
    char letter;
};

// The conversion at format[at] ('%'); letter '%' for "%%".
Conversion ConversionAt(const char* format, size_t at) {
    size_t k = at + 1;
    while (format[k] != '\0' && std::strchr("0123456789.-+# $lhz", format[k]) != nullptr)
        ++k;
    return {at, format[k] == '\0' ? k : k + 1, format[k]};
}

// The bytes of a format outside its conversions: a pattern needs enough of
// them to tell its texts from others.
size_t LiteralBytes(const char* format) {
    size_t bytes = 0;
    for (size_t k = 0; format[k] != '\0';) {
        if (format[k] != '%') {
            ++bytes;
            ++k;
            continue;
        }
        const Conversion c = ConversionAt(format, k);
        if (c.letter == '%') ++bytes;
        k = c.end;
    }
    return bytes;
}

bool HasConversion(const char* format) {
    for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p + 2, '%'))
        if (p[1] != '%') return true;
    return false;
}

bool FitsNumber(char letter, char c) {
    switch (letter) {
    case 'd':
    case 'i':
    case 'u':
        return (c >= '0' && c <= '9') || c == '-' || c == ' ';
    case 'x':
    case 'X':
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: // f, g, e
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e';
    }
}

// Matches text[t..] against format[f..]; the arguments' texts into *args.
bool Match(const char* format, size_t f, const std::string& text, size_t t,
           std::vector<std::string>* args) {
    while (format[f] != '\0') {
        if (format[f] != '%') {
            if (t >= text.size() || text[t] != format[f]) return false;
            ++f;
            ++t;
            continue;
        }
        const Conversion c = ConversionAt(format, f);
        if (c.letter == '%') {
            if (t >= text.size() || text[t] != '%') return false;
            f = c.end;
            ++t;
            continue;
        }
        // The shortest argument that lets the rest match.
        const size_t least = c.letter == 's' ? 0 : 1;
        for (size_t n = least; t + n <= text.size(); ++n) {
            if (c.letter != 's' && n > 0 && !FitsNumber(c.letter, text[t + n - 1])) return false;
            args->push_back(text.substr(t, n));
            if (Match(format, c.end, text, t + n, args)) return true;
            args->pop_back();
        }
        return false;
    }
    return t == text.size();
}

bool Translate(const std::string& text, std::string* out, int depth);

// format with the arguments in place of its conversions, in order or by
// position (%2$s); the texts among them translated.
std::string Render(const char* format, const std::vector<std::string>& args, int depth) {
    std::string out;
    size_t next = 0;
    for (size_t k = 0; format[k] != '\0';) {
        if (format[k] != '%') {
            out += format[k++];
            continue;
        }
        const Conversion c = ConversionAt(format, k);
        k = c.end;
        if (c.letter == '%') {
            out += '%';
            continue;
        }
        size_t which = next++;
        const char* dollar = std::strchr(format + c.begin, '$');
        if (dollar != nullptr && dollar < format + c.end)
            which = static_cast<size_t>(std::atoi(format + c.begin + 1) - 1);
        if (which >= args.size()) continue;
        std::string shown = args[which];
        // A text within the text: one of Chinese words or of several English
        // ones (a command's word, a name or a number stays as it is).
        bool text = false;
        for (const char ch : args[which])
            text = text || ch == ' ' || (static_cast<unsigned char>(ch) & 0x80) != 0;
        if (c.letter == 's' && text) Translate(args[which], &shown, depth + 1);
        out += shown;
    }
    return out;
}

constexpr size_t kLeastPatternLiterals = 5;

bool Translate(const std::string& text, std::string* out, int depth) {
    const CliLanguage language = CurrentCliLanguage();
    const auto& index = Index();
    const auto exact = index.find(text);
    if (exact != index.end()) {
        *out = Side(*exact->second, language);
        return true;
    }
    if (depth > 3 || text.empty()) return false;
    // The format that makes the text with the most of its own bytes.
    const CliTextPair* best = nullptr;
    size_t bestLiterals = 0;
    std::vector<std::string> bestArgs;
    for (int k = 0; k < kCliTextPairCount; ++k) {
        const CliTextPair& pair = kCliTextPairs[k];
        for (const char* format : {pair.english, pair.chinese}) {
            const size_t literals = LiteralBytes(format);
            if (!HasConversion(format) || literals < kLeastPatternLiterals ||
                literals <= bestLiterals)
                continue;
            std::vector<std::string> args;
            if (!Match(format, 0, text, 0, &args)) continue;
            best = &pair;
            bestLiterals = literals;
            bestArgs = args;
        }
    }
    if (best != nullptr) {
        *out = Render(Side(*best, language), bestArgs, depth);
        return true;
    }
    // WHERE: REASON, the reason known.
    static const char* const kSeparators[] = {": ", "\xEF\xBC\x9A", "\xA3\xBA"};
    for (size_t at = 0; at < text.size(); ++at) {
        for (const char* separator : kSeparators) {
            const size_t length = std::strlen(separator);
            if (text.compare(at, length, separator) != 0) continue;
            std::string reason;
            if (!Translate(text.substr(at + length), &reason, depth + 1)) continue;
            std::string where = text.substr(0, at);
            Translate(where, &where, depth + 1);
            *out = where + L(": ") + reason;
            return true;
        }
    }
    return false;
}

} // namespace

CliLanguage LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value == nullptr || *value == '\0') continue;
        return std::strncmp(value, "zh", 2) == 0 ? CliLanguage::Chinese : CliLanguage::English;
    }
    return CliLanguage::English;
}

void SetCliLanguage(CliLanguage language) {
    runLanguage = language;
    languageSet = true;
}

CliLanguage CurrentCliLanguage() {
    if (!languageSet) SetCliLanguage(SystemCliLanguage());
    return runLanguage;
}

bool TakeLanguageOption(std::vector<const char*>* words, CliLanguage* language,
                        std::string* error) {
    std::vector<const char*> kept;
    const std::vector<const char*>& all = *words;
    bool ended = false;
    for (size_t k = 0; k < all.size(); ++k) {
        const char* word = all[k];
        const char* value = nullptr;
        if (k == 0 || ended) {
            kept.push_back(word);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            ended = true;
            kept.push_back(word);
            continue;
        }
        if (std::strcmp(word, "--lang") == 0)
            value = k + 1 < all.size() ? all[++k] : "";
        else if (std::strncmp(word, "--lang=", 7) == 0)
            value = word + 7;
        if (value == nullptr) {
            kept.push_back(word);
            continue;
        }
        if (std::strcmp(value, "zh") == 0) {
            *language = CliLanguage::Chinese;
        } else if (std::strcmp(value, "en") == 0) {
            *language = CliLanguage::English;
        } else {
            *error = L("--lang takes zh or en");
            return false;
        }
    }
    *words = kept;
    return true;
}

const char* L(const char* text) {
    const auto& index = Index();
    const auto found = index.find(text);
    return found == index.end() ? text : Side(*found->second, CurrentCliLanguage());
}

std::string Localized(const std::string& text) {
    std::string out;
    return Translate(text, &out, 0) ? out : text;
}

const char* CliStatusText(int status) {
    static const CliTextPair kWords[] = {
        {"成功", "ok"},           {"未找到桥接芯片", "no-bridge"}, {"识别失败", "identify"},
        {"文件错误", "file"},     {"文件内容错误", "bad-hex"},     {"超出容量", "too-large"},
        {"传输失败", "transfer"}, {"校验错误", "verify"},          {"已中止", "stopped"},
        {"已拒绝", "refused"},    {"命令行错误", "usage"},         {"芯片已加密", "locked"},
        {"桥接芯片被占用", "failed"}};
    static const CliTextPair kFailed = {"失败", "failed"};
    const int count = static_cast<int>(sizeof(kWords) / sizeof(kWords[0]));
    return Side(status >= 0 && status < count ? kWords[status] : kFailed, CurrentCliLanguage());
}
