// cvdbrx catalogue: which table names get which index tags, from the
// library's built-in catalogue.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "database/catalogue.h"
#include "tools/command.h"
#include "tools/commands.h"

namespace tool {
namespace {

struct Rule {
  const char* name;      // a name the rule takes, to look the tags up by
  const char* matches;   // which names the rule takes
};

// The rules after the named tables, in the order the lookup tries them.
const Rule kRules[] = {
    {"C18", "any other base name of 3 characters"},
    {"C18U", "4 or 6 characters ending in U"},
    {"C18F", "4 or 6 characters ending in F"},
    {"CLIENT01", "next-to-last character 0, last not 0"},
    {"CLNTS", "any other base name of 5 characters"},
};

Json TagsJson(const TAG4DESC* tags) {
  Json out = Json::array();
  for (const TAG4DESC* t = tags; t->name != nullptr; ++t)
    out.push_back({{"tag", t->name}, {"key", t->expression}, {"for", t->filter ? t->filter : ""},
                   {"unique", t->unique == r4unique}});
  return out;
}

std::string TagsText(const TAG4DESC* tags) {
  std::string out;
  for (const TAG4DESC* t = tags; t->name != nullptr; ++t) {
    out += std::string("    ") + t->name + "  " + t->expression;
    if (t->filter && *t->filter) out += std::string(" FOR ") + t->filter;
    if (t->unique == r4unique) out += "  (unique)";
    out += "\n";
  }
  return out;
}

}  // namespace

int Catalogue() {
  Json named = Json::array(), rules = Json::array();
  std::string text = "named tables:\n";
  for (const char* name : database::kNamedTables) {
    database::TableTags e;
    if (database::GetTableTags(std::string(name) + ".DBF", &e) != 0) continue;
    named.push_back({{"table", name}, {"tags", TagsJson(e.tags)}});
    text += std::string("  ") + name + "\n" + TagsText(e.tags);
  }
  text += "\nother names, by rule:\n";
  for (const Rule& r : kRules) {
    database::TableTags e;
    if (database::GetTableTags(std::string(r.name) + ".DBF", &e) != 0) continue;
    rules.push_back({{"rule", r.matches}, {"example", r.name}, {"tags", TagsJson(e.tags)}});
    text += std::string("  ") + r.matches + " (e.g. " + r.name + ")\n" + TagsText(e.tags);
  }
  text += "\nany other name is not in the catalogue: a tune-up leaves it alone and logs it as not opened.\n";
  if (JsonOutput()) {
    PrintJson(Json{{"named", named}, {"rules", rules}});
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return kExitDone;
}

}  // namespace tool
