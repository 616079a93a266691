// cvdbrx journal dump FILE.jn1 [--json]: a journal's counter and entries as
// loading reads them, and every stretch loading passed over.
#include <cstdio>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_rescue_format.h"
#include "platform/framework/json_text.h"
#include "platform/os/env.h"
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
  std::string out = "{\"path\":" + platform::JsonQuoteAnsi(d.path) + ",\"counter\":" + (d.hasCounter ? std::to_string(d.counter) : "null");
  out += ",\"entries\":[";
  for (size_t i = 0; i < d.entries.size(); ++i) {
    const JournalEntry& e = d.entries[i];
    if (i) out += ",";
    out += "{\"kind\":" + std::to_string(e.kind) + ",\"auxCode\":" + std::to_string(e.auxCode) +
           ",\"table\":" + Quote(e.table()) + ",\"recordKey\":" + Quote(e.recordKey()) + ",\"field\":" +
           Quote(e.field()) + ",\"value\":" + Quote(e.value()) + "}";
  }
  out += "],\"skipped\":[";
  for (size_t i = 0; i < d.skipped.size(); ++i) {
    const journal::SkippedStretch& s = d.skipped[i];
    if (i) out += ",";
    out += "{\"offset\":" + std::to_string(s.offset) + ",\"length\":" + std::to_string(s.length) +
           ",\"reason\":" + platform::JsonQuoteAnsi(journal::ReasonText(s.reason)) + "}";
  }
  out += std::string("],\"rescuePending\":") + (d.rescuePending ? "true" : "false");
  if (d.rescuePending) out += ",\"rescueAction\":" + platform::JsonQuoteAnsi(d.rescueAction);
  out += "}\n";
  std::fputs(out.c_str(), stdout);
}

int RunJournal(const Args& args) {
  if (args.empty() || args[0] != "dump") return UsageError("journal: expected 'dump' (see cvdbrx journal --help)");
  Dump d;
  bool json = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (d.path.empty() && args[i].rfind("--", 0) != 0) {
      d.path = args[i];
    } else {
      return UsageError("journal dump: unexpected argument '" + args[i] + "'");
    }
  }
  if (d.path.empty()) return UsageError("journal dump: needs a journal file");
  std::string bytes;
  platform::Status s = platform::ReadWholeFile(d.path, &bytes);
  if (!s.ok()) {
    std::fprintf(stderr, "cvdbrx journal dump: %s\n", s.ToString().c_str());
    return 1;
  }
  Read(bytes, &d);
  DescribeRescue(bytes, &d);
  if (json) {
    PrintJson(d);
  } else {
    PrintText(d);
  }
  return 0;
}

CommandRegistrar journalCommand({
    "journal",
    "show what a journal file (.jn1) holds",
    "usage: cvdbrx journal dump FILE.jn1 [--json]\n\n"
    "Prints the journal's update counter and every entry as loading reads it\n"
    "(kind, auxCode, table, recordKey, field, value), then each stretch of\n"
    "bytes that loading passed over and why. Reads the file only; the journal\n"
    "may be in use elsewhere. Entry values are client data: keep the output\n"
    "as you keep the journal.\n\n"
    "  --json   print one JSON object instead of text\n",
    RunJournal,
});

}  // namespace
}  // namespace tool
