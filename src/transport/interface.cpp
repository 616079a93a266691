// The transport's COM-style interface and the library's one export. Callers
// reach the operations by their position in the function table, so the
// table's order is fixed; unused positions answer "not implemented".
// Every operation uses the system's standard calling convention for such
// interfaces (stdcall on 32-bit Windows).
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/os/bstr.h"
#include "transport/https_post.h"
#include "transport/wide_text.h"

#if defined(_WIN32) && !defined(_WIN64)
#define CVINETR_CALL __stdcall
#else
#define CVINETR_CALL
#endif
// The Windows module's exports are named by its .def file.
#ifdef _WIN32
#define CVINETR_EXPORT
#else
#define CVINETR_EXPORT __attribute__((visibility("default")))
#endif

namespace cvinetr {

namespace {

using HRESULT = int32_t;
using platform::BSTR;

constexpr HRESULT kOk = 0;
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);

constexpr int kSlotCount = 35;
constexpr int32_t kMaxTimeoutMs = 10 * 60 * 1000;

struct Transport {
  const void* const* vtbl;
  uint32_t refs = 1;
  std::string moduleName;
  PostOptions options;
  int32_t lastCode = kTransportOk;
  std::string lastText;
};

Transport* Self(void* p) { return static_cast<Transport*>(p); }

// The request body carries the application token: its copies are cleared
// before their memory goes back to the heap.
void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::vector<std::string> SplitHeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

HRESULT CVINETR_CALL QueryInterface(void* self, const void* iid, void** out) {
  if (out) *out = nullptr;
  return kNoInterface;
}

uint32_t CVINETR_CALL AddRef(void* self) { return ++Self(self)->refs; }

uint32_t CVINETR_CALL Release(void* self) {
  Transport* t = Self(self);
  uint32_t left = --t->refs;
  if (left == 0) delete t;
  return left;
}

HRESULT CVINETR_CALL NotImplemented(void* self) { return kNotImpl; }

HRESULT CVINETR_CALL SetModuleName(void* self, BSTR name) {
  if (!name) return kPointer;
  Self(self)->moduleName = platform::BstrToAnsi(name);
  return kOk;
}

// The request state and the five flags are the caller's; this transport
// keeps no session between requests, so it only says whether it can send.
HRESULT CVINETR_CALL Prepare(void* self, int32_t* state, int32_t, int32_t, int32_t, int32_t, int32_t) {
  if (state) *state = 0;
  return CanSend() ? kOk : kFail;
}

HRESULT CVINETR_CALL PostRequest(void* self, BSTR url, BSTR body, BSTR tempDir, BSTR* responseFile,
                                 BSTR headers, int32_t, int32_t, int32_t) {
  Transport* t = Self(self);
  if (!url || !tempDir || !responseFile) {
    t->lastCode = kBadArgument;
    t->lastText = "missing URL, temporary directory or response argument";
    return kPointer;
  }
  *responseFile = nullptr;
  std::string bodyBytes = BstrToUtf8(body);
  PostResult r = HttpsPost(t->options, BstrToUtf8(url), SplitHeaderLines(BstrToUtf8(headers)),
                           bodyBytes, platform::BstrToAnsi(tempDir));
  Wipe(bodyBytes);
  t->lastCode = r.code;
  t->lastText = r.errorText;
  if (r.code != kTransportOk) return kFail;
  *responseFile = platform::AnsiToBstr(r.responsePath);
  if (!*responseFile) {
    t->lastCode = kResponseFileFailed;
    t->lastText = "out of memory";
    return kOutOfMemory;
  }
  return kOk;
}

HRESULT CVINETR_CALL GetLastErrorCode(void* self, int32_t* code) {
  if (!code) return kPointer;
  *code = Self(self)->lastCode;
  return kOk;
}

HRESULT CVINETR_CALL GetErrorText(void* self, int32_t code, BSTR* text) {
  if (!text) return kPointer;
  Transport* t = Self(self);
  std::string s = (code == t->lastCode && !t->lastText.empty()) ? t->lastText : DescribeCode(code);
  *text = platform::AnsiToBstr(s);
  return *text ? kOk : kOutOfMemory;
}

// Beyond the suite's positions: the CA bundle that replaces the system's
// store, and the time-outs. Neither can turn verification off.
HRESULT CVINETR_CALL SetCaFile(void* self, BSTR path) {
  Self(self)->options.caFile = path ? platform::BstrToAnsi(path) : std::string();
  return kOk;
}

HRESULT CVINETR_CALL SetTimeouts(void* self, int32_t connectMs, int32_t totalMs) {
  Transport* t = Self(self);
  if (connectMs > 0) t->options.connectTimeoutMs = connectMs < kMaxTimeoutMs ? connectMs : kMaxTimeoutMs;
  if (totalMs > 0) t->options.totalTimeoutMs = totalMs < kMaxTimeoutMs ? totalMs : kMaxTimeoutMs;
  return kOk;
}

struct Table {
  const void* slots[kSlotCount];
};

Table MakeTable() {
  Table table;
  for (auto& s : table.slots) s = reinterpret_cast<const void*>(&NotImplemented);
  table.slots[0] = reinterpret_cast<const void*>(&QueryInterface);
  table.slots[1] = reinterpret_cast<const void*>(&AddRef);
  table.slots[2] = reinterpret_cast<const void*>(&Release);
  table.slots[22] = reinterpret_cast<const void*>(&SetModuleName);
  table.slots[25] = reinterpret_cast<const void*>(&Prepare);
  table.slots[30] = reinterpret_cast<const void*>(&PostRequest);
  table.slots[31] = reinterpret_cast<const void*>(&GetLastErrorCode);
  table.slots[32] = reinterpret_cast<const void*>(&GetErrorText);
  table.slots[33] = reinterpret_cast<const void*>(&SetCaFile);
  table.slots[34] = reinterpret_cast<const void*>(&SetTimeouts);
  return table;
}

const Table kTable = MakeTable();

__attribute__((destructor)) void ShutDown() { StopTransport(); }

}  // namespace

}  // namespace cvinetr

// The CA file's call by name, for callers that must not reach past the
// suite's table of a transport that lacks it.
extern "C" CVINETR_EXPORT int32_t CVINETR_CALL SetCaFile(void* self, platform::BSTR path) {
  if (!self) return cvinetr::kPointer;
  return cvinetr::SetCaFile(self, path);
}

// Stores a new interface with one reference in *out; 0 on success.
extern "C" CVINETR_EXPORT int32_t CVINETR_CALL DllGetInterface(void** out) {
  using namespace cvinetr;
  if (!out) return kPointer;
  *out = nullptr;
  StartTransport();
  auto* t = new (std::nothrow) Transport;
  if (!t) return kOutOfMemory;
  t->vtbl = kTable.slots;
  *out = t;
  return kOk;
}
