#include "tools/parser.h"

#include "tools/command.h"

namespace tool {
namespace {
const Parser* g_current = nullptr;
}  // namespace

const Parser& CurrentParser() { return *g_current; }

std::unique_ptr<Parser> BuildParser() {
  auto p = std::make_unique<Parser>();
  CLI::App& root = p->root;
  // Global options may follow the command; help is printed by the program.
  root.fallthrough();
  // Options start with '-' on every system: on Windows the parser would
  // otherwise take a path such as /data/x for an option named "data".
  root.allow_windows_style_options(false);
  root.set_help_flag("-h,--help", "print this help and exit");
  root.add_flag("--json", p->json, "print one JSON object on standard output (every command)");
  root.add_flag("--version", p->version, "print the host program's, the task library's and the engine's versions");
  for (const GlobalOption& g : GlobalOptions()) {
    const GlobalOption* option = &g;
    root.add_option_function<std::string>(
            "--" + g.name,
            [option](const std::string& value) {
              std::string error;
              if (!option->apply(value, &error)) throw CLI::ValidationError("--" + option->name, error);
            },
            g.help)
        ->type_name(g.valueName);
  }
  for (const Command* c : Commands()) {
    CLI::App* parent = &root;
    std::string name = c->path;
    if (size_t sp = c->path.rfind(' '); sp != std::string::npos) {
      parent = p->apps.at(c->path.substr(0, sp));
      name = c->path.substr(sp + 1);
    }
    CLI::App* app = parent->add_subcommand(name, c->summary);
    app->group(c->hidden ? "" : c->group);
    if (c->options) c->options(*app);
    p->apps[c->path] = app;
  }
  g_current = p.get();
  return p;
}

std::string ParsedCommand(const Parser& p) {
  std::string path;
  const CLI::App* at = &p.root;
  for (;;) {
    std::vector<CLI::App*> subs = at->get_subcommands();
    if (subs.empty()) return path;
    at = subs.front();
    path += (path.empty() ? "" : " ") + at->get_name();
  }
}

}  // namespace tool
