// Standard output and error in binary mode: what the program prints is the
// same bytes on every system. Its JSON, man page and bash completion are
// read by other programs, and a completion script with CR line ends does
// not run. Set before main, so that nothing is printed in text mode first.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

struct BinaryStandardStreams {
  BinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
} const binaryStandardStreams;

}  // namespace
