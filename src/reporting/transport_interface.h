// The internet transport library as its callers see it: a COM-style
// interface reached through a table of functions, each called by its
// position, with the interface pointer first. Texts cross as length-prefixed
// wide strings of the platform's allocator; the caller frees what it passes
// and what it gets back.
#pragma once

#include <cstdint>

#include "platform/os/bstr.h"

#if defined(_WIN32) && !defined(_WIN64)
#define CVINETR_CALL __stdcall
#else
#define CVINETR_CALL
#endif

// The library's file name as the suite names it; the platform's loader maps
// it to its own.
inline constexpr const char* kTransportLibraryName = "CVINETR.DLL";
inline constexpr const char* kTransportExportName = "DllGetInterface";

inline constexpr int32_t kTransportOk = 0;
inline constexpr int32_t kTransportFail = static_cast<int32_t>(0x80004005);  // E_FAIL

struct IInetTransport {
  void* const* vtbl;
};

// Stores a new interface in *out and returns 0 on success.
using DllGetInterfaceProc = int32_t(CVINETR_CALL*)(IInetTransport** out);

namespace inet {

// Positions in the function table.
enum Slot : int {
  kRelease = 2,
  kSetModuleName = 22,
  kPrepare = 25,
  kPostRequest = 30,
  kGetLastErrorCode = 31,
  kGetErrorText = 32,
  // This platform's transport only, past the suite's table, so the library
  // never calls them through it (it looks up the transport's export
  // SetCaFile by name instead): the CA file that replaces the system's
  // store, and the connect and total time-outs in milliseconds.
  kSetCaFile = 33,
  kSetTimeouts = 34,
};

template <typename Fn>
Fn SlotOf(IInetTransport* t, Slot slot) {
  return reinterpret_cast<Fn>(t->vtbl[slot]);
}

inline uint32_t Release(IInetTransport* t) {
  return SlotOf<uint32_t(CVINETR_CALL*)(IInetTransport*)>(t, kRelease)(t);
}

inline int32_t SetModuleName(IInetTransport* t, platform::BSTR name) {
  return SlotOf<int32_t(CVINETR_CALL*)(IInetTransport*, platform::BSTR)>(t, kSetModuleName)(t, name);
}

inline int32_t Prepare(IInetTransport* t, int32_t* state, int32_t a, int32_t b, int32_t c,
                       int32_t d, int32_t e) {
  using Fn = int32_t(CVINETR_CALL*)(IInetTransport*, int32_t*, int32_t, int32_t, int32_t, int32_t,
                                    int32_t);
  return SlotOf<Fn>(t, kPrepare)(t, state, a, b, c, d, e);
}

inline int32_t PostRequest(IInetTransport* t, platform::BSTR url, platform::BSTR body,
                           platform::BSTR tempDir, platform::BSTR* responseFile,
                           platform::BSTR headers, int32_t a, int32_t b, int32_t c) {
  using Fn = int32_t(CVINETR_CALL*)(IInetTransport*, platform::BSTR, platform::BSTR, platform::BSTR,
                                    platform::BSTR*, platform::BSTR, int32_t, int32_t, int32_t);
  return SlotOf<Fn>(t, kPostRequest)(t, url, body, tempDir, responseFile, headers, a, b, c);
}

inline int32_t GetLastErrorCode(IInetTransport* t, int32_t* code) {
  return SlotOf<int32_t(CVINETR_CALL*)(IInetTransport*, int32_t*)>(t, kGetLastErrorCode)(t, code);
}

inline int32_t GetErrorText(IInetTransport* t, int32_t code, platform::BSTR* text) {
  using Fn = int32_t(CVINETR_CALL*)(IInetTransport*, int32_t, platform::BSTR*);
  return SlotOf<Fn>(t, kGetErrorText)(t, code, text);
}

inline int32_t SetCaFile(IInetTransport* t, platform::BSTR path) {
  return SlotOf<int32_t(CVINETR_CALL*)(IInetTransport*, platform::BSTR)>(t, kSetCaFile)(t, path);
}

inline int32_t SetTimeouts(IInetTransport* t, int32_t connectMs, int32_t totalMs) {
  using Fn = int32_t(CVINETR_CALL*)(IInetTransport*, int32_t, int32_t);
  return SlotOf<Fn>(t, kSetTimeouts)(t, connectMs, totalMs);
}

}  // namespace inet
