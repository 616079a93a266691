// The host program's link, found by name among the exports of the process's
// program, unless that program is the module this copy of the layer is in.
#include <windows.h>

#include "platform/os/host_link.h"

namespace platform {
namespace {

const HostLink* FindLink() {
  HMODULE program = ::GetModuleHandleW(nullptr);
  HMODULE self = nullptr;
  if (!program || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        reinterpret_cast<LPCWSTR>(&FindLink), &self))
    return nullptr;
  if (program == self) return nullptr;
  auto proc = reinterpret_cast<HostLinkProc>(
      reinterpret_cast<void*>(::GetProcAddress(program, kHostLinkExportName)));
  if (!proc) return nullptr;
  const HostLink* link = proc();
  // A host built with an older, shorter link is not read past its end.
  if (!link || link->size < sizeof(HostLink)) return nullptr;
  return link;
}

}  // namespace

const HostLink* LinkedHost() {
  // Looked up once: the program's exports do not change.
  static const HostLink* const link = FindLink();
  return link;
}

}  // namespace platform
