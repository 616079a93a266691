// A stand-in for the transport library that records each call made on it.
// CVINETR_FAKE_LOG names the file the calls are appended to, one a line;
// CVINETR_FAKE_MODE picks a behaviour: "ok" (default), "status" (the export
// fails), "null" (the export hands out no interface), "prepare-fail",
// "error" (the exchange fails), "throw" (the exchange throws).
// Built with CVINETR_FAKE_ORIGINAL_TABLE it is the suite's own transport as
// far as its callers can see: the suite's 33 slots and no SetCaFile export;
// a call past the table is recorded as such.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/os/bstr.h"

namespace {

using platform::BSTR;

std::string Mode() {
  const char* m = std::getenv("CVINETR_FAKE_MODE");
  return m ? m : "ok";
}

void Log(const std::string& line) {
  const char* path = std::getenv("CVINETR_FAKE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

std::string Text(BSTR s) { return s ? platform::BstrToAnsi(s) : "(null)"; }

struct Fake {
  void* const* vtbl;
  int refs = 1;
};

int32_t NotImplemented(Fake*) { return static_cast<int32_t>(0x80004001); }
uint32_t AddRef(Fake* f) { return ++f->refs; }
uint32_t Release(Fake* f) {
  Log("Release");
  int left = --f->refs;
  if (left == 0) delete f;
  return left;
}
int32_t SetModuleName(Fake*, BSTR name) {
  Log("SetModuleName " + Text(name));
  return 0;
}
int32_t Prepare(Fake*, int32_t* state, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  Log("Prepare " + std::to_string(*state) + " " + std::to_string(a) + std::to_string(b) +
      std::to_string(c) + std::to_string(d) + std::to_string(e));
  return Mode() == "prepare-fail" ? static_cast<int32_t>(0x80004005) : 0;
}
int32_t lastCode = 0;
int32_t PostRequest(Fake*, BSTR url, BSTR body, BSTR tempDir, BSTR* responseFile, BSTR headers,
                    int32_t, int32_t, int32_t) {
  Log("PostRequest " + Text(url));
  Log("Body " + Text(body));
  std::string mode = Mode();
  if (mode == "throw") throw std::runtime_error("transport exploded");
  if (mode == "error") {
    lastCode = 7;
    return static_cast<int32_t>(0x80004005);
  }
  lastCode = 0;
  std::string path = platform::BstrToAnsi(tempDir) + "fake-response.xml";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputs("<qdbapi><errcode>0</errcode><errtext>No error</errtext><rid>5</rid></qdbapi>", f);
    std::fclose(f);
  }
  *responseFile = platform::AnsiToBstr(path);
  return 0;
}
int32_t GetLastErrorCode(Fake*, int32_t* code) {
  *code = lastCode;
  return 0;
}
int32_t GetErrorText(Fake*, int32_t code, BSTR* text) {
  *text = platform::AnsiToBstr("fake failure " + std::to_string(code));
  return 0;
}
#ifndef CVINETR_FAKE_ORIGINAL_TABLE
int32_t CaFile(Fake*, BSTR path) {
  Log("SetCaFile " + Text(path));
  return 0;
}
#endif

#ifdef CVINETR_FAKE_ORIGINAL_TABLE
constexpr int kSlots = 33;
#else
constexpr int kSlots = 35;
#endif
int32_t PastTheTable(Fake*) {
  Log("PastTheTable");
  return static_cast<int32_t>(0x80004001);
}
// What lies beyond the table is recorded if called.
struct {
  void* slots[kSlots];
  void* past[8];
} table;

__attribute__((constructor)) void Loaded() { Log("Loaded"); }
__attribute__((destructor)) void Unloaded() { Log("Unloaded"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t DllGetInterface(void** out) {
  Log("DllGetInterface");
  std::string mode = Mode();
  if (mode == "status") return static_cast<int32_t>(0x80004005);
  if (mode == "null") return 0;
  for (auto& s : table.slots) s = reinterpret_cast<void*>(&NotImplemented);
  for (auto& s : table.past) s = reinterpret_cast<void*>(&PastTheTable);
  void** slots = table.slots;
  slots[1] = reinterpret_cast<void*>(&AddRef);
  slots[2] = reinterpret_cast<void*>(&Release);
  slots[22] = reinterpret_cast<void*>(&SetModuleName);
  slots[25] = reinterpret_cast<void*>(&Prepare);
  slots[30] = reinterpret_cast<void*>(&PostRequest);
  slots[31] = reinterpret_cast<void*>(&GetLastErrorCode);
  slots[32] = reinterpret_cast<void*>(&GetErrorText);
#ifndef CVINETR_FAKE_ORIGINAL_TABLE
  slots[33] = reinterpret_cast<void*>(&CaFile);
#endif
  auto* f = new Fake;
  f->vtbl = slots;
  *out = f;
  return 0;
}

#ifndef CVINETR_FAKE_ORIGINAL_TABLE
extern "C" __attribute__((visibility("default"))) int32_t SetCaFile(void* f, BSTR path) {
  return CaFile(static_cast<Fake*>(f), path);
}
#endif
