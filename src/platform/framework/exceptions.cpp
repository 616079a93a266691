/*
 * Builds the message texts of the framework's exceptions and turns a failed Env status into a
 * FileException. ThrowFileException picks a cause from the status kind, and the constructor joins
 * the file name with that cause's text, giving for example "a.txt: disk full".
 */
#include "platform/framework/exceptions.h"

#include <cstdio>

#include "platform/os/env.h"

namespace platform {

static std::string HresultText(int32_t hr) {
  char buf[32];
  // The cast prints a negative result as its unsigned bit pattern: -2147467259 appears as
  // 0x80004005. The text takes 20 characters and a terminator, so it fits the buffer.
  std::snprintf(buf, sizeof buf, "OLE error 0x%08X", uint32_t(hr));
  return buf;
}

OleException::OleException(int32_t hresult) : Exception(HresultText(hresult)), hresult_(hresult) {}

static const char* CauseText(FileException::Cause c) {
  switch (c) {
    case FileException::kFileNotFound: return "file not found";
    case FileException::kBadPath: return "bad path";
    case FileException::kTooManyOpenFiles: return "too many open files";
    case FileException::kAccessDenied: return "access denied";
    case FileException::kInvalidFile: return "invalid file";
    case FileException::kRemoveCurrentDir: return "cannot remove the current directory";
    case FileException::kDirectoryFull: return "directory full";
    case FileException::kBadSeek: return "bad seek";
    case FileException::kHardIO: return "hardware I/O error";
    case FileException::kSharingViolation: return "sharing violation";
    case FileException::kLockViolation: return "lock violation";
    case FileException::kDiskFull: return "disk full";
    case FileException::kEndOfFile: return "end of file";
    case FileException::kNone: return "no error";
    // Also serves kGeneric, which has no text of its own.
    default: return "file error";
  }
}

FileException::FileException(Cause cause, int osError, const std::string& fileName)
    : Exception(fileName + ": " + CauseText(cause)), cause_(cause), osError_(osError), fileName_(fileName) {}

void ThrowFileException(const Status& status, const std::string& fileName) {
  // Stays in force for a status kind the switch does not list.
  FileException::Cause cause = FileException::kGeneric;
  switch (status.kind()) {
    case Status::kNotFound: cause = FileException::kFileNotFound; break;
    case Status::kAccessDenied: cause = FileException::kAccessDenied; break;
    case Status::kSharingViolation: cause = FileException::kSharingViolation; break;
    case Status::kNoSpace: cause = FileException::kDiskFull; break;
    case Status::kIoError: cause = FileException::kHardIO; break;
    case Status::kInvalidArgument: cause = FileException::kBadPath; break;
    case Status::kExists: cause = FileException::kAccessDenied; break;
    // The suite's platform refuses a directory or device where it wants a
    // file with access denied.
    case Status::kNotRegularFile: cause = FileException::kAccessDenied; break;
    // An ok status still throws, with kNone as its cause, because this function never returns;
    // callers test ok() first.
    case Status::kOk: cause = FileException::kNone; break;
  }
  throw FileException(cause, status.sysError(), fileName);
}

}  // namespace platform
