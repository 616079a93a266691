#include "tools/versions.h"

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/xbase.h"
#include "tools/command.h"
#include "tools/task_library.h"

namespace tool {

int PrintVersions() {
  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  int32_t libraryVersion = 0;
  if (lib) {
    try {
      libraryVersion = lib->GetDllVersion();
    } catch (const std::exception& e) {
      error = std::string("the task library raised: ") + e.what();
      lib.reset();
    }
  }
  if (JsonOutput()) {
    Json j = {{"host", CVDBRX_HOST_VERSION}, {"engine", ENGINE4_VERSION}};
    j["library"] = lib ? Json(libraryVersion) : Json(nullptr);
    j["libraryPath"] = DefaultTaskLibraryPath();
    if (!lib) j["error"] = error;
    PrintJson(j);
  } else {
    std::printf("cvdbrx %s\n", CVDBRX_HOST_VERSION);
    if (lib) std::printf("task library %d (%s)\n", libraryVersion, DefaultTaskLibraryPath().c_str());
    std::printf("engine %ld\n", long(ENGINE4_VERSION));
  }
  if (!lib) {
    std::fprintf(stderr, "cvdbrx: %s\n", error.c_str());
    return kExitNotInstallation;
  }
  return kExitDone;
}

}  // namespace tool
