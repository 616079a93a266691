#include "tools/program_arguments.h"

namespace tool {

ProgramArguments::ProgramArguments(int argc, char** argv) : text_(argv, argv + argc) { Point(); }

}  // namespace tool
