#include "engine/index_name.h"

#include "platform/os/env.h"
#include "platform/os/path.h"

namespace engine {

std::string ProductionIndexPathOf(const std::string& tablePath) {
  platform::Env* env = platform::DefaultEnv();
  // The table's name as on disk decides the case: "c18.dbf" asked for as
  // "C18.DBF" has "c18.cdx".
  const std::string table = env->ResolvePath(tablePath);
  const std::string dir = platform::DirectoryPart(table);
  const std::string name = platform::FileNamePart(table);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const bool upper = ext.size() > 1 && ext[1] >= 'A' && ext[1] <= 'Z';
  return env->ResolvePath(dir + base + (upper ? ".CDX" : ".cdx"));
}

}  // namespace engine
