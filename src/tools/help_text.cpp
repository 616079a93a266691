#include "tools/help_text.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/command.h"

namespace tool {
namespace {

constexpr size_t kWidth = 80;
constexpr size_t kNameColumn = 22;

const char kAbout[] =
    "The host program of the CVDBRX task library: it loads the task library (libcvdbrx.so, "
    "cvdbrx.dll on Windows) as the suite's scheduler does, runs the Clientra Tune-up and its direct entry "
    "points on an installation, and gives support staff a read-only check of "
    "an installation and commands for one table or journal.";

std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += (current.empty() ? "" : "\n") + line;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::string WrapParagraph(const std::string& para, size_t indent, size_t width) {
  if (!para.empty() && para[0] == ' ') {
    std::string out;
    std::istringstream in(para);
    std::string line;
    while (std::getline(in, line)) out += std::string(indent, ' ') + line + "\n";
    return out;
  }
  std::istringstream in(para);
  std::string word, out, line;
  while (in >> word) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// "  name  text" with the text wrapped under its column.
std::string Entry(const std::string& name, const std::string& text, size_t column = kNameColumn) {
  std::string head = "  " + name;
  std::string body = WrapParagraph(text, column, kWidth);
  if (head.size() + 1 < column) return head + std::string(column - head.size(), ' ') + body.substr(column);
  return head + "\n" + body;
}

std::string OptionName(const CLI::Option* o) {
  std::string name = o->get_name(false, true);
  if (o->get_type_size() != 0 && !o->get_type_name().empty()) name += " " + o->get_type_name();
  return name;
}

std::vector<const CLI::Option*> NamedOptions(const CLI::App* app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* o : app->get_options())
    if (!o->get_positional()) out.push_back(o);
  return out;
}

std::vector<const Command*> Children(const std::string& path) {
  std::vector<const Command*> out;
  const size_t words = path.empty() ? 0 : size_t(std::count(path.begin(), path.end(), ' ')) + 1;
  for (const Command* c : Commands()) {
    if (c->hidden) continue;
    const size_t w = size_t(std::count(c->path.begin(), c->path.end(), ' ')) + 1;
    if (w == words + 1 && (path.empty() || c->path.rfind(path + " ", 0) == 0)) out.push_back(c);
  }
  return out;
}

std::string Usage(const Command& c) {
  return "cvdbrx [global options] " + c.path + (c.synopsis.empty() ? "" : " " + c.synopsis);
}

std::string ExitCodesText() {
  std::string out = "exit codes:\n";
  for (const ExitCodeText& e : ExitCodeTexts()) out += Entry(std::to_string(e.code), e.meaning, 6);
  return out;
}

// Roff needs its backslashes doubled and a leading dot or quote escaped.
std::string Roff(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\') out += "\\e";
    else if (ch == '-') out += "\\-";
    else out += ch;
  }
  std::string fixed;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
    fixed += line + "\n";
  }
  return fixed;
}

std::string RoffParagraphs(const std::string& text) {
  std::string out;
  for (const std::string& p : Paragraphs(text)) {
    if (!p.empty() && p[0] == ' ') out += ".nf\n" + Roff(p) + ".fi\n";
    else out += ".PP\n" + Roff(p);
  }
  return out;
}

}  // namespace

std::string Wrap(const std::string& text, size_t indent, size_t width) {
  std::string out;
  std::vector<std::string> paras = Paragraphs(text);
  for (size_t i = 0; i < paras.size(); ++i) out += (i ? "\n" : "") + WrapParagraph(paras[i], indent, width);
  return out;
}

std::string ProgramHelp(const Parser& parser) {
  std::string out = "usage: cvdbrx [global options] COMMAND [arguments]\n\n" + Wrap(kAbout, 0) + "\n";
  std::vector<std::string> groups = {"getting started", "scheduler", "direct entry points", "support", "help"};
  for (const Command* c : Children(""))
    if (std::find(groups.begin(), groups.end(), c->group) == groups.end()) groups.push_back(c->group);
  for (const std::string& g : groups) {
    std::string entries;
    for (const Command* c : Children(""))
      if (c->group == g) entries += Entry(c->path, c->summary);
    if (!entries.empty()) out += g + ":\n" + entries + "\n";
  }
  out += "global options (before or after the command):\n";
  for (const CLI::Option* o : NamedOptions(&parser.root)) out += Entry(OptionName(o), o->get_description());
  out += "\n" + ExitCodesText();
  out += "\n'cvdbrx help COMMAND' or 'cvdbrx COMMAND --help' describes a command.\n";
  return out;
}

std::string CommandHelp(const Parser& parser, const std::string& path) {
  const Command* c = FindCommand(path);
  if (!c) return ProgramHelp(parser);
  std::string out;
  std::vector<const Command*> children = Children(path);
  // Long usage lines go on under their command.
  auto usageLine = [](const std::string& lead, const Command& k) {
    std::string wrapped = WrapParagraph(Usage(k), lead.size() + 4, kWidth);
    return lead + wrapped.substr(lead.size() + 4);
  };
  if (children.empty()) {
    out += usageLine("usage: ", *c);
  } else {
    for (size_t i = 0; i < children.size(); ++i) out += usageLine(i ? "       " : "usage: ", *children[i]);
  }
  out += "\n" + Wrap(c->description.empty() ? c->summary : c->description, 0) + "\n";
  if (!children.empty()) {
    out += "commands:\n";
    for (const Command* k : children) out += Entry(k->path.substr(path.size() + 1), k->summary);
    out += "\n";
  }
  const CLI::App* app = parser.apps.at(path);
  std::vector<const CLI::Option*> own;
  for (const CLI::Option* o : NamedOptions(app))
    if (o->get_name() != "--help") own.push_back(o);
  if (!own.empty()) {
    out += "options:\n";
    for (const CLI::Option* o : own) out += Entry(OptionName(o), o->get_description());
    out += "\n";
  }
  std::string list;
  for (const CLI::Option* o : NamedOptions(&parser.root)) list += (list.empty() ? "" : ", ") + OptionName(o);
  out += Wrap("global options: " + list + " (see cvdbrx --help)", 0) + "\n" + ExitCodesText();
  return out;
}

Json HelpJson(const Parser& parser, const std::string& path) {
  // The command table itself, for scripts and other front ends; one
  // command's entry with its description when one is named.
  auto entry = [&parser](const Command& c) {
    Json options = Json::array();
    for (const CLI::Option* o : parser.apps.at(c.path)->get_options())
      if (o->get_name() != "--help") options.push_back(o->get_name(true, true));
    return Json{{"command", c.path}, {"group", c.group}, {"synopsis", c.synopsis},
                {"summary", c.summary}, {"options", options}};
  };
  Json exits = Json::array();
  for (const ExitCodeText& e : ExitCodeTexts()) exits.push_back({{"code", e.code}, {"meaning", e.meaning}});
  if (!path.empty()) {
    Json one = entry(*FindCommand(path));
    one["description"] = FindCommand(path)->description;
    one["exitCodes"] = exits;
    return one;
  }
  Json commands = Json::array();
  for (const Command* c : Commands())
    if (!c->hidden) commands.push_back(entry(*c));
  return Json{{"commands", commands}, {"exitCodes", exits}};
}

std::string ManPage(const Parser& parser) {
  std::string out = ".TH CVDBRX 1 \"\" \"cvdbrx\" \"User Commands\"\n";
  out += ".SH NAME\ncvdbrx \\- host program of the CVDBRX task library\n";
  out += ".SH SYNOPSIS\n.B cvdbrx\n[\\fIglobal options\\fR] \\fICOMMAND\\fR [\\fIarguments\\fR]\n";
  out += ".SH DESCRIPTION\n" + Roff(kAbout);
  out += ".SH COMMANDS\n";
  for (const Command* c : Commands()) {
    if (c->hidden) continue;
    out += ".TP\n.B " + Roff(Usage(*c).substr(std::string("cvdbrx [global options] ").size()));
    out += Roff(c->summary);
    if (!c->description.empty()) out += ".RS\n" + RoffParagraphs(c->description) + ".RE\n";
    for (const CLI::Option* o : NamedOptions(parser.apps.at(c->path))) {
      if (o->get_name() == "--help") continue;
      out += ".RS\n.TP\n.B " + Roff(OptionName(o)) + Roff(o->get_description()) + ".RE\n";
    }
  }
  out += ".SH GLOBAL OPTIONS\nAccepted before or after the command, as \\fB\\-\\-name value\\fR or "
         "\\fB\\-\\-name=value\\fR.\n";
  for (const CLI::Option* o : NamedOptions(&parser.root))
    out += ".TP\n.B " + Roff(OptionName(o)) + Roff(o->get_description());
  out += ".SH EXIT STATUS\n";
  for (const ExitCodeText& e : ExitCodeTexts()) out += ".TP\n.B " + std::to_string(e.code) + "\n" + Roff(e.meaning);
  out += ".SH ENVIRONMENT\n.TP\n.B CVDBRX_LIBRARY\nthe task library to load instead of the one installed with the program (../lib/libcvdbrx.so; cvdbrx.dll beside cvdbrx.exe on Windows)\n"
         ".TP\n.B CVDBRX_ENCRYPTION_KEY\nthe engine's encryption key; wins over cvdbrx.conf\n"
         ".TP\n.B SSLKEYLOGFILE\nremoved from the environment at start: no TLS secret of the usage report is "
         "ever written to a key log\n";
  out += ".SH SEE ALSO\nThe operations guide, docs/operations.md.\n";
  return out;
}

std::string BashCompletion(const Parser& parser) {
  std::string globals;
  for (const CLI::Option* o : NamedOptions(&parser.root))
    for (const std::string& n : o->get_lnames()) globals += " --" + n;
  for (const CLI::Option* o : NamedOptions(&parser.root))
    for (const std::string& n : o->get_snames()) globals += " -" + n;
  std::string out =
      "# bash completion for cvdbrx, made by 'cvdbrx help --bash-completion'.\n"
      "_cvdbrx() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} path= w i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    w=${COMP_WORDS[i]}\n"
      "    case $w in -*) continue ;; esac\n"
      "    case \"${path:+$path }$w\" in\n";
  for (const Command* c : Commands()) out += "      \"" + c->path + "\") path=\"" + c->path + "\" ;;\n";
  out += "    esac\n  done\n  local words=\"" + globals.substr(1) + "\"\n  case $path in\n";
  std::vector<std::string> paths = {""};
  for (const Command* c : Commands()) paths.push_back(c->path);
  for (const std::string& path : paths) {
    std::string words;
    for (const Command* k : Children(path)) words += " " + k->path.substr(path.empty() ? 0 : path.size() + 1);
    if (!path.empty())
      for (const CLI::Option* o : NamedOptions(parser.apps.at(path)))
        for (const std::string& n : o->get_lnames()) words += " --" + n;
    out += "    \"" + path + "\") words=\"$words" + words + "\" ;;\n";
  }
  out += "  esac\n";
  // After an option that takes one of a few values, those values.
  std::string choices;
  for (const GlobalOption& g : GlobalOptions()) {
    if (g.valueName.find('|') == std::string::npos) continue;
    std::string values = g.valueName;
    std::replace(values.begin(), values.end(), '|', ' ');
    choices += "    --" + g.name + ") words=\"" + values + "\" ;;\n";
  }
  if (!choices.empty()) out += "  case ${COMP_WORDS[COMP_CWORD-1]} in\n" + choices + "  esac\n";
  out += "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  [[ ${#COMPREPLY[@]} -eq 0 ]] && COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  return 0\n"
         "}\n"
         "complete -o filenames -F _cvdbrx cvdbrx\n";
  return out;
}

}  // namespace tool
