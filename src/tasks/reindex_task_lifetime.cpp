#include "tasks/reindex_task.h"

// A task that goes away while a run's engine context is still bound gives
// the context back first. The engine binding lands in engine_binding.cpp;
// until then nothing can be bound, and the destructor only drops its state.
zDllReIndexClientra::~zDllReIndexClientra() {
  engineContext = nullptr;
  tableFiles.clear();
  failureList.clear();
}
