// The scan that deletes records repeating a key of a unique tag, so that a
// second build of the index succeeds.
#include <optional>
#include <string>

#include "database/table_maintenance.h"
#include "engine/xbase.h"

namespace database {
namespace {

constexpr int32_t kNoRelation = e4memory;

// A character key as the index stores it, padded with blanks to the key's
// length: trailing blanks make no difference, anything else does.
std::string WithoutTrailingBlanks(const char* value, int length) {
  std::string s(value, static_cast<size_t>(length));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

int32_t TableMaintenance::ScanDuplicates(TABLE4* table, const TAG4DESC* tags, int32_t* deleted) {
  ENGINE4* context = d4context(table);
  int32_t sortCode = 0;
  for (const TAG4DESC* tag = tags; tag->name != nullptr && sortCode == 0; ++tag) {
    if (tag->unique != r4unique) continue;

    RELATE4* relation = relate4init(table);
    if (relation == nullptr) {
      sortCode = context->errorCode != 0 ? context->errorCode : kNoRelation;
      context->errorCode = 0;
      break;
    }
    relate4skipEnable(relation, 1);
    int rc = relate4sortSet(relation, tag->expression);
    if (rc != 0 || context->errorCode != 0) {
      sortCode = rc != 0 ? rc : context->errorCode;
      context->errorCode = 0;
      relate4free(relation, 0);
      break;
    }

    EXPR4* key = expr4parseLow(table, tag->expression, nullptr);
    context->errorCode = 0;
    // No key before the first live record: every key, whatever its text,
    // starts a new run.
    std::optional<std::string> previous;
    // The engine sorts when the walk starts: a failure there, or one that
    // breaks the walk off, is the sort's failure and ends the scan.
    for (rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) {
      if (d4deleted(table)) continue;
      if (key == nullptr) continue;
      char* value = nullptr;
      int length = expr4vary(key, &value);
      if (length < 0 || value == nullptr || context->errorCode != 0) {
        context->errorCode = 0;
        continue;
      }
      // Compared byte for byte, as the index build compares keys: "ABC"
      // beside "abc" are two keys the unique tag holds, and both records stay.
      std::string text = WithoutTrailingBlanks(value, length);
      // Of a run of equal keys the first record in the walk stays.
      if (previous && text == *previous) {
        d4delete(table);
        if (context->errorCode != 0) {
          // Not marked after all: the record stays, and is not counted.
          context->errorCode = 0;
        } else {
          ++*counters_.recordsImpacted;
          ++*deleted;
          *counters_.clientraSize = static_cast<int32_t>(d4recCountDo2(table, 0));
        }
      }
      previous = std::move(text);
    }
    if (rc < 0) sortCode = rc;
    if (key != nullptr) expr4free(key);
    context->errorCode = 0;
    relate4free(relation, 0);
  }
  return sortCode;
}

}  // namespace database
