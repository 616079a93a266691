// cvdbrx journal dump FILE.jn1 [--json]: a journal's counter and entries as
// loading reads them, and every stretch loading passed over.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/journal_format.h"
#include "platform/framework/json_text.h"
#include "platform/framework/window_backend.h"
#include "platform/os/env.h"
#include "journal/journal_rescue_format.h"
#include "tools/command.h"
#include "tools/commands.h"

namespace tool {
namespace {

struct Dump {
  std::string path;
  bool hasCounter = false;
  uint32_t counter = 0;
  JournalEntryList entries;
  std::vector<journal::SkippedStretch> skipped;
  bool rescuePending = false;
  std::string rescueAction;  // what the next load does with the copy
};

std::string Quote(std::string_view text) { return platform::JsonQuoteAnsi(std::string(text)); }

void Read(const std::string& bytes, Dump* d) {
  d->hasCounter = journal::EntriesOffset(bytes) == journal::kCounterSize;
  if (d->hasCounter) d->counter = journal::DecodeCounter(reinterpret_cast<const uint8_t*>(bytes.data()));
  journal::ScanJournal(bytes, &d->entries, &d->skipped);
}

// What a load of the journal will do with a rescue copy beside it, as the
// loader decides it.
void DescribeRescue(const std::string& journalBytes, Dump* d) {
  const std::string rescue = d->path + journal::kRescueSuffix;
  d->rescuePending = platform::DefaultEnv()->FileExists(rescue);
  if (!d->rescuePending) return;
  std::string bytes;
  journal::RescueCopy copy;
  if (!platform::ReadWholeFile(rescue, &bytes).ok() || !journal::ParseRescueCopy(bytes, &copy)) {
    d->rescueAction = "the copy cannot be read as one: it is moved aside to " + rescue +
                      ".unreadable (bytes kept for support) and the journal is maintained as it is";
    return;
  }
  const journal::RestorePlan plan = journal::PlanRestore(copy, journalBytes);
  d->rescueAction = plan.why;
  if (plan.action == journal::RestorePlan::kRewrite) {
    JournalEntryList restored;
    journal::ScanJournal(plan.content, &restored, nullptr);
    d->rescueAction += "; the journal will hold " + std::to_string(restored.size()) + " entries";
  }
  if (plan.appendedBytes) d->rescueAction += "; " + std::to_string(plan.appendedBytes) + " bytes appended since are kept";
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
    std::printf("rescue copy pending: %s%s\n  the next load of the journal: %s\n", d.path.c_str(),
                journal::kRescueSuffix, d.rescueAction.c_str());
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
  if (d.rescuePending) j["rescueAction"] = d.rescueAction;
  tool::PrintJson(j);
}

}  // namespace

int JournalDump(const JournalDumpOptions& o) {
  Dump d;
  d.path = o.file;
  std::string bytes;
  platform::Status s = platform::ReadWholeFile(d.path, &bytes);
  if (s.kind() == platform::Status::kNotFound) return Error(kExitFailed, "journal dump: " + d.path + ": no such file");
  if (!s.ok()) return Error(kExitFailed, "journal dump: " + s.ToString());
  Read(bytes, &d);
  // Bytes past a counter's worth in which no entry is found are no journal
  // (an empty file, or a counter alone, is one with nothing in it yet).
  if (bytes.size() > journal::kCounterSize && d.entries.empty())
    return Error(kExitFailed, "journal dump: " + d.path + ": not a journal (no entry in its " +
                                  std::to_string(bytes.size()) + " bytes)");
  DescribeRescue(bytes, &d);
  if (JsonOutput()) {
    PrintJson(d);
  } else {
    PrintText(d);
  }
  return kExitDone;
}

}  // namespace tool
