#include "man_page.h"

#include <cctype>
#include <set>
#include <sstream>
#include <vector>

#include "commands.h"
#include "kit_version.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"

namespace {

struct PageTexts {
    const char* name;        // the NAME line's description
    const char* description; // the DESCRIPTION section
    const char* headings[3]; // NAME, SYNOPSIS, DESCRIPTION
};

const PageTexts kEnglish = {
    "in-system programmer for ATmega, ATtiny and AT89S5x chips on a KQ417 USB bridge",
    "morvane-cli programs a chip wired to a KQ417 bridge: it identifies the chip, writes only\n"
    "what changed in its flash or EEPROM and verifies it, reads, verifies and erases the\n"
    "memories, and sets fuse and lock bytes; also chip after chip on a production line\n"
    "and on several bridges at once. Results go to standard output, progress and errors to\n"
    "standard error, and the exit status says how the run ended. The Linux build serves a\n"
    "simulated bridge, chosen by the environment variable KQ417SIM (a scenario file).",
    {"NAME", "SYNOPSIS", "DESCRIPTION"}};

const PageTexts kChinese = {
    "KQ417 USB 桥接芯片的控制台在线编程器（ATmega、ATtiny、AT89S5x）",
    // One line: roff would put a blank where a line of Chinese text breaks.
    "morvane-cli 对连接在 KQ417 桥接芯片上的芯片编程：识别芯片，只写入 FLASH 或 EEPROM "
    "中改变了的内容并校验，读取、校验、擦除存储器，设置熔丝位和加密位；也可在生产线上"
    "逐片编程，或同时使用多个桥接芯片。结果写到标准输出，进度和错误写到标准错误，退出码"
    "表示运行的结果。Linux 版本使用模拟的桥接芯片，由环境变量 KQ417SIM（场景文件）选择。",
    {"名称", "概要", "描述"}};

// Text as roff shows it: backslashes escaped, a line that would read as a
// request made plain, (dashes: true) '-' as the minus sign of options, and a
// break point (\:) after each Chinese character or full-width sign but an
// opening one or one before a closing sign: Chinese text has no blanks, and
// troff breaks lines only where it is told it may.
#if defined(_WIN32)
constexpr bool kUtf8Text = false; // the Windows build's texts are code page 936
#else
constexpr bool kUtf8Text = true;
#endif

std::string Roff(const std::string& text, bool dashes) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const unsigned char lead = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && dashes) {
            out += "\\-";
        } else if (kUtf8Text && lead >= 0xE3 && lead <= 0xEF && k + 2 < text.size()) {
            const std::string character = text.substr(k, 3);
            k += 2;
            out += character;
            const bool opening = character == "\xEF\xBC\x88" /* （ */ ||
                                 character == "\xE2\x80\x9C" /* “ */ ||
                                 character == "\xE3\x80\x8A" /* 《 */;
            // No line starts with a closing sign: none before ，。；：、）！？
            static const char* const kClosing[] = {
                "\xEF\xBC\x8C", "\xE3\x80\x82", "\xEF\xBC\x9B", "\xEF\xBC\x9A",
                "\xE3\x80\x81", "\xEF\xBC\x89", "\xEF\xBC\x81", "\xEF\xBC\x9F"};
            bool closingNext = false;
            for (const char* closing : kClosing)
                closingNext = closingNext || text.compare(k + 1, 3, closing) == 0;
            if (!opening && !closingNext) out += "\\:";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

size_t Indent(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool EndsWithColon(const std::string& line) {
    static const std::string kWide = "\xEF\xBC\x9A"; // '：' in UTF-8
    return (!line.empty() && line.back() == ':') ||
           (line.size() >= kWide.size() &&
            line.compare(line.size() - kWide.size(), kWide.size(), kWide) == 0);
}

std::string WithoutColon(std::string line) {
    if (!line.empty() && line.back() == ':')
        line.pop_back();
    else if (EndsWithColon(line))
        line.resize(line.size() - 3);
    return line;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// One paragraph of the help (lines up to a blank one or an indented item).
struct Block {
    std::vector<std::string> lines;
    bool item = false; // "  TERM  description" and its indented continuation lines
};

std::vector<Block> Blocks(const std::vector<std::string>& lines) {
    std::vector<Block> blocks;
    for (const std::string& line : lines) {
        if (line.empty()) {
            blocks.push_back(Block());
            continue;
        }
        // An item starts at two blanks, or is an option's line a little
        // further in (a long option without a short one); its further lines
        // all keep the indent of the first of them.
        const size_t indent = Indent(line);
        const bool inItem = !blocks.empty() && blocks.back().item;
        const size_t column = inItem && blocks.back().lines.size() > 1
                                  ? Indent(blocks.back().lines[1])
                                  : std::string::npos;
        const bool optionLine = indent <= 6 && line[indent] == '-';
        const bool continues =
            inItem && indent > 2 && (column != std::string::npos ? indent == column : !optionLine);
        const bool startsItem = !continues && (indent == 2 || optionLine);
        if (startsItem || (!continues && (blocks.empty() || blocks.back().item))) {
            Block block;
            block.item = startsItem;
            blocks.push_back(block);
        }
        blocks.back().lines.push_back(line);
    }
    return blocks;
}

// Two lines of a paragraph as one text: Chinese text runs on where its
// line broke (roff would put a blank there), other text keeps the break.
std::string RunOn(const std::string& first, const std::string& second) {
    const bool wide = (!first.empty() && (static_cast<unsigned char>(first.back()) & 0x80)) ||
                      (!second.empty() && (static_cast<unsigned char>(second[0]) & 0x80));
    if (first.empty()) return second;
    return first + (wide ? "" : "\n") + second;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string CliManPage(const std::string& helpText, ManLanguage language) {
    const PageTexts& t = language == ManLanguage::Chinese ? kChinese : kEnglish;
    std::vector<std::string> lines = Lines(helpText);
    std::string page = ".\\\" Made by morvane-cli --man from its --help text; not to be edited.\n";
    page += std::string(".TH MORVANE-CLI 1 \"\" \"KQ417 kit ") + KIT_VERSION_TEXT + "\"\n";
    // Chinese text has no blanks to stretch: its lines are left as they are.
    if (language == ManLanguage::Chinese) page += ".ad l\n";
    page += std::string(".SH ") + t.headings[0] + "\nmorvane-cli \\- " + t.name + "\n";
    // The first line is the usage: its words after the first colon.
    std::string usage = lines.empty() ? "" : lines.front();
    const size_t colon = usage.find(": ");
    const size_t wideColon = usage.find("\xEF\xBC\x9A");
    if (colon != std::string::npos && (wideColon == std::string::npos || colon < wideColon))
        usage = usage.substr(colon + 2);
    else if (wideColon != std::string::npos)
        usage = usage.substr(wideColon + 3);
    usage = Trimmed(usage);
    const std::string program = "morvane-cli";
    if (usage.rfind(program, 0) == 0) usage = Trimmed(usage.substr(program.size()));
    page += std::string(".SH ") + t.headings[1] + "\n.B morvane-cli\n" + Roff(usage, true) + "\n";
    page += std::string(".SH ") + t.headings[2] + "\n" + Roff(t.description, false) + "\n";
    if (!lines.empty()) lines.erase(lines.begin());

    for (const Block& block : Blocks(lines)) {
        if (block.lines.empty()) continue;
        if (block.item) {
            // The description starts in the column of the item's further lines
            // (a longer term runs on to the next two blanks); an item of one
            // line is split at its widest gap.
            const std::string& first = block.lines.front();
            size_t gap = std::string::npos;
            if (block.lines.size() > 1) {
                const size_t column = Indent(block.lines[1]);
                gap = column < first.size() && first[column - 1] == ' ' ? column - 1
                                                                        : first.find("  ", column);
            } else {
                size_t widest = 1;
                for (size_t at = 2; at < first.size(); ++at) {
                    if (first[at] != ' ') continue;
                    size_t end = at;
                    while (end < first.size() && first[end] == ' ')
                        ++end;
                    if (end - at > widest) {
                        widest = end - at;
                        gap = at;
                    }
                    at = end;
                }
                if (gap == std::string::npos) gap = first.find(' ', 2);
            }
            std::string term;
            for (char c : Trimmed(first.substr(0, gap)))
                if (!(c == ' ' && !term.empty() && term.back() == ' ')) term += c;
            std::string text = gap == std::string::npos ? "" : Trimmed(first.substr(gap));
            for (size_t k = 1; k < block.lines.size(); ++k)
                text = RunOn(text, Trimmed(block.lines[k]));
            page += ".TP\n.B " + Roff(term, true) + "\n" + Roff(text, false) + "\n";
            continue;
        }
        // A paragraph that ends in a colon heads a section: its words before
        // the first parenthesis are the heading, the rest of it a paragraph.
        if (EndsWithColon(block.lines.back())) {
            std::string text;
            for (const std::string& line : block.lines)
                text = RunOn(text, line);
            text = WithoutColon(text);
            // "Heading (note)" or "标题（说明）".
            static const std::string kWideOpen = "\xEF\xBC\x88", kWideClose = "\xEF\xBC\x89";
            const size_t narrow = text.find(" ("), wide = text.find(kWideOpen);
            const bool isWide = wide != std::string::npos && (narrow == std::string::npos || wide < narrow);
            const size_t open = isWide ? wide : narrow;
            const size_t openLength = isWide ? kWideOpen.size() : 2;
            std::string heading = open == std::string::npos ? text : text.substr(0, open);
            page += ".SH " + Upper(Roff(heading, false)) + "\n";
            if (open != std::string::npos) {
                std::string rest = text.substr(open + openLength);
                if (isWide && rest.size() >= kWideClose.size() &&
                    rest.compare(rest.size() - kWideClose.size(), kWideClose.size(), kWideClose) == 0)
                    rest.resize(rest.size() - kWideClose.size());
                else if (!isWide && !rest.empty() && rest.back() == ')')
                    rest.pop_back();
                if (!rest.empty() && rest[0] >= 'a' && rest[0] <= 'z')
                    rest[0] = static_cast<char>(rest[0] - 'a' + 'A');
                page += Roff(rest, false) + (isWide ? "\xE3\x80\x82\n" : ".\n");
            }
            continue;
        }
        page += ".PP\n";
        std::string paragraph;
        for (const std::string& line : block.lines)
            paragraph = RunOn(paragraph, line);
        page += Roff(paragraph, false) + "\n";
    }
    return page;
}

namespace {

// The short forms that -m takes for a row's name: "ATmega328P" is m328p,
// "ATmega48P/PA" m48p and m48pa, "ATtiny85" t85.
void AddShortForms(const std::string& name, std::set<std::string>& words) {
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto shortForm = [](const std::string& word) -> std::string {
        if (word.rfind("atmega", 0) == 0) return "m" + word.substr(6);
        if (word.rfind("mega", 0) == 0) return "m" + word.substr(4);
        if (word.rfind("attiny", 0) == 0) return "t" + word.substr(6);
        return word;
    };
    const size_t slash = lower.find('/');
    const std::string first = shortForm(lower.substr(0, slash));
    words.insert(first);
    if (slash == std::string::npos) return;
    size_t digitsEnd = first.size();
    while (digitsEnd > 0 && !std::isdigit(static_cast<unsigned char>(first[digitsEnd - 1])))
        --digitsEnd;
    words.insert(first.substr(0, digitsEnd) + lower.substr(slash + 1));
}

std::string Joined(const std::set<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

const char kCompletion[] =
    R"(# bash completion for morvane-cli: made by morvane-cli --bash-completion from
# its command table, its --help text and its model catalogue; not to be edited.
_morvane_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="@COMMANDS@"
    local options="@OPTIONS@"
    local models="@MODELS@"
    local formats='@(hex|ihx|eep|srec|s19|s28|s37|elf|bin|raw|HEX|IHX|EEP|SREC|S19|S28|S37|ELF|BIN|RAW)'
    COMPREPLY=()
    case $prev in
    -m | --mcu)
        COMPREPLY=($(compgen -W "$models" -- "$cur"))
        return ;;
    -F | --format)
        COMPREPLY=($(compgen -W "ihex srec elf raw" -- "$cur"))
        return ;;
    -d | --device)
        COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15" -- "$cur"))
        return ;;
    --bridges)
        COMPREPLY=($(compgen -W "all" -- "$cur"))
        return ;;
    --log)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    --serial | --serial-step | --serial-address | --serial-width)
        return ;;
    --serial-order)
        COMPREPLY=($(compgen -W "le be" -- "$cur"))
        return ;;
    --lang)
        COMPREPLY=($(compgen -W "zh en" -- "$cur"))
        return ;;
    -c | --protocol)
        COMPREPLY=($(compgen -W "updi arduino wiring" -- "$cur"))
        return ;;
    -b | --baud)
        COMPREPLY=($(compgen -W "115200 230400 460800 921600" -- "$cur"))
        return ;;
    -P | --port)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # The operation that the word belongs to: the words since the last "then".
    local i command="" position=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        local word=${COMP_WORDS[i]}
        case $word in
        -m | --mcu | -F | --format | -d | --device | --bridges | --log | --serial | \
            --serial-step | --serial-address | --serial-width | --serial-order | --lang | \
            -P | --port | -c | --protocol | -b | --baud)
            ((i++)); continue ;;
        -*) continue ;;
        then) command=""; position=0; continue ;;
        esac
        if [[ -z $command ]]; then command=$word; position=0; else ((position++)); fi
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    case $command in
    write | verify | read)
        if ((position == 0)); then
            COMPREPLY=($(compgen -W "flash eeprom" -- "$cur"))
            return
        fi
        ((position == 1)) || { COMPREPLY=($(compgen -W "then" -- "$cur")); return; } ;;
    program)
        ((position == 0)) || { COMPREPLY=($(compgen -W "then" -- "$cur")); return; } ;;
    fuses)
        COMPREPLY=($(compgen -W "lock= low= high= ext= WDTCFG= BODCFG= OSCCFG= TCD0CFG= \
SYSCFG0= SYSCFG1= APPEND= BOOTEND= CODESIZE= BOOTSIZE= then" -- "$cur")) ;;
    *)
        COMPREPLY=($(compgen -W "then" -- "$cur"))
        return ;;
    esac
    # A file: a read names any file; the others read one of the formats.
    local IFS=$'\n'
    if [[ $command == read ]]; then
        COMPREPLY+=($(compgen -f -- "$cur"))
    else
        local extglob_was=$(shopt -p extglob)
        shopt -s extglob
        COMPREPLY+=($(compgen -f -X "!*.$formats" -- "$cur") $(compgen -d -- "$cur"))
        eval "$extglob_was"
    fi
}
complete -o filenames -F _morvane_cli morvane-cli
)";

void Substitute(std::string& text, const std::string& key, const std::string& value) {
    const size_t at = text.find(key);
    if (at != std::string::npos) text.replace(at, key.size(), value);
}

} // namespace

std::string CliBashCompletion(const std::string& helpText) {
    std::set<std::string> commands;
    for (int k = 0; k < kCliCommandCount; ++k)
        commands.insert(kCliCommands[k].word);
    // Every option word of the help text: -x and --word, in terms and descriptions.
    std::set<std::string> options;
    for (size_t at = 0; (at = helpText.find('-', at)) != std::string::npos; ++at) {
        if (at > 0 && helpText[at - 1] != ' ' && helpText[at - 1] != ',' &&
            helpText[at - 1] != '(' && helpText[at - 1] != '\n')
            continue;
        size_t end = at + 1;
        const bool isLong = end < helpText.size() && helpText[end] == '-';
        if (isLong) ++end;
        while (end < helpText.size() &&
               (std::isalnum(static_cast<unsigned char>(helpText[end])) || helpText[end] == '-'))
            ++end;
        const std::string word = helpText.substr(at, end - at);
        const bool shortOption =
            !isLong && word.size() == 2 && std::isalpha(static_cast<unsigned char>(word[1]));
        const bool longOption = isLong && word.size() > 3 &&
                                std::isalpha(static_cast<unsigned char>(word[2])) &&
                                word.back() != '-';
        if (shortOption || longOption) options.insert(word);
        at = end - 1;
    }
    std::set<std::string> models;
    for (int32_t index = kMcuAuto + 1; index < kMcuCount; ++index) {
        models.insert(kMcuList[index].name);
        AddShortForms(kMcuList[index].name, models);
    }
    for (int32_t k = 0; k < kCliAvrModelCount; ++k)
        AddShortForms(kCliAvrModels[k]->name, models);
    for (int32_t k = 0; k < kMcuAliasCount; ++k)
        AddShortForms(kMcuAliases[k].name, models);
    std::string script = kCompletion;
    Substitute(script, "@COMMANDS@", Joined(commands));
    Substitute(script, "@OPTIONS@", Joined(options));
    Substitute(script, "@MODELS@", Joined(models));
    return script;
}
