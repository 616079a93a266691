// An engine context for the support commands, set up as the library's
// maintenance runs set theirs, with the installation's key.
#pragma once

#include <string>

#include "engine/xbase.h"

namespace tool {

// The build threads the host program grants its engine contexts besides the
// calling one: the cores the process may run on (its CPU affinity), at most
// 8 in all (more gained nothing measurable, docs/performance.md). Builds of
// small tables use none of them (engine::Options::threadedBuildRecords).
int GrantedBuildThreads();

struct ToolContext {
  ENGINE4 c{};
  bool up = false;
  // A configured key the engine cannot take, or a refused configuration;
  // said as such, not as a missing key.
  std::string keyProblem;
  // exclusive: for commands that change the table; otherwise read-only.
  explicit ToolContext(bool exclusive);
  ~ToolContext();
  ToolContext(const ToolContext&) = delete;
  ToolContext& operator=(const ToolContext&) = delete;
};

}  // namespace tool
