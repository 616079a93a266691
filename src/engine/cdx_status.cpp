/*
 * Turns each status code into the engine's own error number; several codes share one, as kCorrupt
 * and kUnsupported both give kErrIndex, and a value that matches no case also gives kErrIndex.
 */
#include "engine/cdx_status.h"

#include "engine/errors.h"

namespace engine::cdx {

int Status::engineCode() const {
  switch (code_) {
    case Code::kOk: return kOk;
    case Code::kIoError: return kErrRead;
    case Code::kWriteError: return kErrWrite;
    case Code::kCorrupt: return kErrIndex;
    case Code::kUnsupported: return kErrIndex;
    case Code::kInvalidArgument: return kErrParam;
    case Code::kOutOfOrder: return kErrParam;
    case Code::kDuplicateKey: return kUnique;
    case Code::kTooLarge: return kErrWrite;
    case Code::kNotFound: return kErrTagName;
  }
  return kErrIndex;
}

}  // namespace engine::cdx
