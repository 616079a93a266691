/*
 * Routes the file calls of a HookEnv to the hooks a test has set. FaultEnv reports each call to
 * one function, which picks the hook by operation; a hook left empty gives a default Status, and
 * the call goes ahead.
 */
#include "journal_test_util.h"

namespace jtest {

// The hooks are looked up at each call, so a test can set or change them after construction.
HookEnv::HookEnv() : FaultEnv(platform::SystemEnv()) {
  SetCallHook([this](cvtest::FileOp op, const std::string& path, unsigned flags) {
    using cvtest::FileOp;
    switch (op) {
      case FileOp::kOpen:
        // Only a temporary's creation comes without open flags.
        if (flags == 0) return onCreateTemp ? onCreateTemp(path, 0) : platform::Status();
        return onOpen ? onOpen(path, flags) : platform::Status();
      case FileOp::kRead:
        return onFileOp ? onFileOp(path, "read") : platform::Status();
      case FileOp::kWrite:
        return onFileOp ? onFileOp(path, "write") : platform::Status();
      case FileOp::kTruncate:
        return onFileOp ? onFileOp(path, "truncate") : platform::Status();
      case FileOp::kSync:
        return onFileOp ? onFileOp(path, "sync") : platform::Status();
      case FileOp::kRemove:
        return onRemove ? onRemove(path, "remove") : platform::Status();
      default:
        return platform::Status();
    }
  });
  SetReadObserver([this](const std::string& path, size_t asked) {
    if (onRead) onRead(path, asked);
  });
  platform::SetDefaultEnv(this);
}

}  // namespace jtest
