// MORVANE's command line: MCU word, action word (WF, WE or RM), quoted path.
#pragma once

constexpr int kCommandLineEmpty = 0;
constexpr int kCommandLineValid = 1;
constexpr int kCommandLineInvalid = 2;

// Parses the text after the program's name. On kCommandLineValid the MCU index,
// action word and start action flag are set, and for WF and WE also the program
// file path and the file-chosen flag. On kCommandLineInvalid the caller shows
// kHelpText; the MCU index may have been set to 13 (no MCU named).
int ParseCommandLine(const char* text);

// The help text, shown for an invalid line and by the window's help item.
extern const char kHelpText[];
