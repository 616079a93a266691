// cvdbrx journal dump FILE.jn1 [--json]: a journal's counter and entries as
// loading reads them, and every stretch loading passed over.
#include <cstdio>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "platform/json_text.h"
#include "platform/window_backend.h"
#include "platform/env.h"
#include "tools/command.h"

namespace tool {
namespace {

struct Dump {
  std::string path;
  bool hasCounter = false;
  uint32_t counter = 0;
  JournalEntryList entries;
  std::vector<journal::SkippedStretch> skipped;
  bool rescuePending = false;
};

std::string Quote(std::string_view text) { return platform::JsonQuoteAnsi(std::string(text)); }

void Read(const std::string& bytes, Dump* d) {
  d->hasCounter = bytes.size() >= journal::kCounterSize && uint8_t(bytes[0]) != journal::kStartMarker;
  if (d->hasCounter) d->counter = journal::DecodeCounter(reinterpret_cast<const uint8_t*>(bytes.data()));
  std::vector<journal::SkippedStretch> all;
  journal::ScanEntries(bytes, &d->entries, &all);
  // The counter's bytes are passed over by loading but are not damage.
  for (journal::SkippedStretch s : all) {
    if (d->hasCounter && s.offset < journal::kCounterSize) {
      uint64_t end = s.offset + s.length;
      if (end <= journal::kCounterSize) continue;
      s.offset = journal::kCounterSize;
      s.length = end - journal::kCounterSize;
    }
    d->skipped.push_back(s);
  }
}

void PrintText(const Dump& d) {
  std::printf("journal: %s\n", d.path.c_str());
  if (d.hasCounter) {
    std::printf("counter: %u\n", d.counter);
  } else {
    std::printf("counter: none\n");
  }
  std::printf("entries: %zu\n", d.entries.size());
  for (size_t i = 0; i < d.entries.size(); ++i) {
    const JournalEntry& e = d.entries[i];
    std::printf("  %zu: kind=%u auxCode=%u table=%s recordKey=%s field=%s value=%s\n", i, e.kind, e.auxCode,
                Quote(e.table()).c_str(), Quote(e.recordKey()).c_str(), Quote(e.field()).c_str(),
                Quote(e.value()).c_str());
  }
  std::printf("skipped: %zu\n", d.skipped.size());
  for (const journal::SkippedStretch& s : d.skipped) {
    std::printf("  offset %llu, %llu bytes: %s\n", (unsigned long long)s.offset, (unsigned long long)s.length,
                journal::ReasonText(s.reason));
  }
  if (d.rescuePending) {
    std::printf("rescue copy pending: %s%s (the next load of the journal puts it back)\n", d.path.c_str(),
                journal::kRescueSuffix);
  }
}

void PrintJson(const Dump& d) {
  // Entry texts are the suite's Windows-1252; the path is the system's own.
  auto text = [](std::string_view t) { return platform::AnsiToUtf8(std::string(t)); };
  Json entries = Json::array();
  for (const JournalEntry& e : d.entries)
    entries.push_back({{"kind", e.kind},
                       {"auxCode", e.auxCode},
                       {"table", text(e.table())},
                       {"recordKey", text(e.recordKey())},
                       {"field", text(e.field())},
                       {"value", text(e.value())}});
  Json skipped = Json::array();
  for (const journal::SkippedStretch& s : d.skipped)
    skipped.push_back({{"offset", s.offset}, {"length", s.length}, {"reason", journal::ReasonText(s.reason)}});
  Json j = {{"path", d.path}};
  j["counter"] = d.hasCounter ? Json(d.counter) : Json(nullptr);
  j["entries"] = entries;
  j["skipped"] = skipped;
  j["rescuePending"] = d.rescuePending;
  tool::PrintJson(j);
}

Dump g_dump;

int RunDump() {
  Dump& d = g_dump;
  std::string bytes;
  platform::Status s = platform::ReadWholeFile(d.path, &bytes);
  if (!s.ok()) return Error(kExitFailed, "journal dump: " + s.ToString());
  d.rescuePending = platform::DefaultEnv()->FileExists(d.path + journal::kRescueSuffix);
  Read(bytes, &d);
  if (JsonOutput()) {
    PrintJson(d);
  } else {
    PrintText(d);
  }
  return kExitDone;
}

CommandRegistrar journalCommand({
    "journal",
    "support",
    "dump FILE.jn1",
    "show what a journal file (.jn1) holds",
    "Commands for one journal file.",
    nullptr,
    nullptr,
});

CommandRegistrar dumpCommand({
    "journal dump",
    "support",
    "FILE.jn1",
    "a journal's counter, entries and damaged stretches",
    "Prints the journal's update counter and every entry as loading reads it "
    "(kind, auxCode, table, recordKey, field, value), then each stretch of "
    "bytes that loading passed over and why, and whether a rescue copy is "
    "pending. Reads the file only; the journal may be in use elsewhere. Entry "
    "values are client data: keep the output as you keep the journal.",
    [](CLI::App& app) { app.add_option("FILE", g_dump.path, "the journal file")->required(); },
    RunDump,
});

}  // namespace
}  // namespace tool
