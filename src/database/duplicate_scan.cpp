// The scan that deletes records repeating a key of a unique tag, so that a
// second build of the index succeeds.
#include <optional>
#include <string>

#include "engine/xbase.h"
#include "platform/os/path.h"
#include "tasks/reindex_task.h"

namespace {

constexpr int32_t kNoRelation = -920;

std::string TrimRight(std::string s) {
  size_t end = s.find_last_not_of(" \t\r\n\v\f");
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

}  // namespace

int32_t zDllReIndexClientra::ScanDuplicates(TABLE4* table, const TAG4DESC* tags, int32_t* deleted) {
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
      std::string text = TrimRight(std::string(value, static_cast<size_t>(length)));
      // Of a run of equal keys the first record in the walk stays.
      if (previous && platform::EqualsNoCase(text, *previous)) {
        d4delete(table);
        if (context->errorCode != 0) {
          // Not marked after all: the record stays, and is not counted.
          context->errorCode = 0;
        } else {
          ++recordsImpacted;
          ++*deleted;
          clientraSize = static_cast<int32_t>(d4recCountDo2(table, 0));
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
