// Texts made from the command table: the program's and each command's help
// (wrapped at 80 columns), the man page and the bash completion script.
#pragma once

#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/parser.h"

namespace tool {

// Paragraphs (blank-line separated) wrapped to `width` columns with `indent`
// spaces in front; lines that begin with a space are kept as they are.
std::string Wrap(const std::string& text, size_t indent, size_t width = 80);

std::string ProgramHelp(const Parser& parser);
std::string CommandHelp(const Parser& parser, const std::string& path);
// The command table as JSON: every command, or the one at `path` with its
// description; with the exit codes.
Json HelpJson(const Parser& parser, const std::string& path);
std::string ManPage(const Parser& parser);
std::string BashCompletion(const Parser& parser);

// cvdbrx help WORDS...: the words name a command (or --man, --bash-completion).
int RunHelpFor(const std::vector<std::string>& words);

}  // namespace tool
