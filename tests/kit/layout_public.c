/* The records as the public header lays them out, for layout_test.cpp.
 * Compiled as strict C89 (-std=c89 -pedantic -Werror, tests/kit/CMakeLists.txt):
 * the header must stay clean C for any host's compiler. */
#include <stddef.h>

#include "cvdbrx/cvdbrx.h"

#define LAYOUT_RECORD(record) 1000000UL + sizeof(record),
#define LAYOUT_FIELD(record, field) offsetof(record, field), sizeof(((record*)0)->field),
const unsigned long cvdbrx_public_layout[] = {
#include "record_fields.inc"
    0UL};
const unsigned long cvdbrx_public_layout_count = sizeof cvdbrx_public_layout / sizeof cvdbrx_public_layout[0];
/* The engine's key length and the library's version as the header names them. */
const long cvdbrx_public_constants[] = {CVDBRX_DLL_VERSION, ENGINE4_VERSION, CVDBRX_KEY_LENGTH, CVDBRX_R4UNIQUE,
                                        CVDBRX_NO_TASK, CVDBRX_TASK_FAILED};
