// What `make install` puts beside morvane-cli, made by the program itself from
// the tables that its command line and --help read, so that none of them can
// say otherwise than the program does: the manual page (the help text set as
// roff, in English or Chinese) and the bash completion.
#pragma once

#include <string>

enum class ManLanguage { English, Chinese };

// The manual page morvane-cli(1): NAME and DESCRIPTION in the language, then
// the help text's synopsis, sections, items and paragraphs.
std::string CliManPage(const std::string& helpText, ManLanguage language);

// The bash completion: the commands of kCliCommands, the options of the help
// text, the models -m takes (short forms, lower case: m328p) and, for a file,
// the names of the formats morvane-cli reads (or any name for read).
std::string CliBashCompletion(const std::string& helpText);
