#include "host/library_state.h"

#include "res/strings.h"

platform::ModuleState* LibraryModuleState() {
  static platform::ModuleState state{nullptr, &res::LibraryStrings(), "cvdbrx"};
  return &state;
}
