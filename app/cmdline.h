// MORVANE's command line: MCU word, action word (WF, WE or RM), quoted path.
#pragma once

constexpr int kCommandLineEmpty = 0;
constexpr int kCommandLineValid = 1;
constexpr int kCommandLineInvalid = 2;

// Parses the text after the program's name. On kCommandLineValid the MCU index,
// action word and start action flag are set, and for WF and WE also the program
// file path and the file-chosen flag. On kCommandLineInvalid the caller shows
// kHelpText; the MCU index may have been set to kMcuCount (no MCU named).
int ParseCommandLine(const char* text);

// The text after the program's name and the blanks (bytes 0x01..0x20) that
// follow it, in the whole command line as the platform hands it to a windowed
// program. Every byte is compared unsigned: the runtime's own start-up
// compares signed chars, so it takes a code page 936 byte for a blank: it
// drops a leading Chinese character of the arguments, and of an unquoted
// program name it takes everything from the first Chinese character on for
// the arguments.
const char* ArgumentText(const char* line);

// The help text, shown for an invalid line and by the window's help item.
extern const char kHelpText[];
