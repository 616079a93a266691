// Dialog template 200: the progress window of the long runs.
#pragma once

#include <cstdint>

#include "platform/framework/dialog.h"

namespace res {

inline constexpr uint16_t kProgressDialogId = 200;
inline constexpr uint16_t kProgressBarId = 201;
inline constexpr uint16_t kProgressTextId = 202;

const platform::DialogTemplate& ProgressDialogTemplate();

}  // namespace res
