// The public header's records are the library's own: every field of
// TASKINFO, TASKRUNINFO and ENGINE4 at the same offset with the same size,
// and the header's constants the library's values. The header is C and
// cannot share a translation unit with the library's declarations, so its
// side is measured in layout_public.c.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "engine/xbase.h"
#include "host/exports.h"
#include "tasks/task_info.h"

extern "C" {
extern const unsigned long cvdbrx_public_layout[];
extern const unsigned long cvdbrx_public_layout_count;
extern const long cvdbrx_public_constants[];
}

namespace {

#define LAYOUT_RECORD(record) 1000000UL + sizeof(record),
#define LAYOUT_FIELD(record, field) offsetof(record, field), sizeof(((record*)0)->field),
const unsigned long kLibraryLayout[] = {
#include "record_fields.inc"
    0UL};
#undef LAYOUT_RECORD
#undef LAYOUT_FIELD

// The names beside the numbers, so that a failure says which field moved.
#define LAYOUT_RECORD(record) #record,
#define LAYOUT_FIELD(record, field) #record "." #field " offset", #record "." #field " size",
const char* const kNames[] = {
#include "record_fields.inc"
    "end"};

TEST(PublicHeader, RecordsLaidOutAsTheLibrarysOwn) {
  constexpr size_t n = sizeof kLibraryLayout / sizeof kLibraryLayout[0];
  static_assert(sizeof kNames / sizeof kNames[0] == n);
  ASSERT_EQ(cvdbrx_public_layout_count, n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(cvdbrx_public_layout[i], kLibraryLayout[i]) << kNames[i];
}

TEST(PublicHeader, ConstantsAreTheLibrarysValues) {
  const std::vector<long> library = {cvdbrx_exports::kDllVersion, ENGINE4_VERSION, 16, r4unique,
                                     cvdbrx_exports::kNoTask, cvdbrx_exports::kTaskFailed};
  for (size_t i = 0; i < library.size(); ++i) EXPECT_EQ(cvdbrx_public_constants[i], library[i]) << "constant " << i;
}

}  // namespace
