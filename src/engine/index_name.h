// The name of a table's production index: the engine's one rule for it,
// which the table, the pack's recovery and the maintenance above all take.
// A free function of the path; safe from any thread.
#pragma once

#include <string>

namespace engine {

// The production index beside `tablePath`: the same directory and base name
// (the name up to its last dot, or all of it without one) and ".cdx", upper
// case when the table's extension starts with a capital letter ("C18.DBF" ->
// "C18.CDX", "clients" -> "clients.cdx"), found without regard to case as the
// Env resolves names.
std::string ProductionIndexPathOf(const std::string& tablePath);

}  // namespace engine
