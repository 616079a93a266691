// The clean-up of the suite's temporary files ("~$*.*") in one directory.
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "res/string_ids.h"
#include "tasks/reindex_task.h"

void zDllReIndexClientra::DeleteTempFiles(const std::string& directory) {
  tableFiles.clear();
  CollectFiles(directory, res::kIdsTempFilePattern);
  platform::Env* env = platform::DefaultEnv();
  for (const std::string& path : tableFiles) {
    // A file held open elsewhere, or a directory of that name, ends the run
    // with the file exception.
    platform::Status st = env->RemoveFile(path);
    if (st.ok()) continue;
    // A directory is refused as the suite's platform refuses it: access
    // denied, which tells a support person nothing is wrong with the disk.
    if (env->DirectoryExists(path))
      throw platform::FileException(platform::FileException::kAccessDenied, st.sysError(), path);
    platform::ThrowFileException(st, path);
  }
}
