// The engine as a module of its own, for a test host that brings its own
// engine context as the suite's scheduler does: the whole static engine is
// linked in and its C calls exported (tests/windows.cmake). Nothing here.
