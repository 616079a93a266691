#!/bin/sh
# The embedding kit as a suite developer meets it: installed with
# `cmake --install --prefix` into a folder of the test's own, moved to
# another (nothing may point back into the build tree), a small C host
# (embed_host.c) compiled against the moved tree alone, strict C89, and a
# tune-up run through it on an encrypted sample installation, in a context
# with its key (on Linux once more on a plain one, built through the CMake
# package).
#   installed_kit_test.sh linux BUILD_DIR SOURCE_DIR
#       compiled with cc through pkg-config and through find_package(cvdbrx)
#   installed_kit_test.sh windows BUILD_DIR SOURCE_DIR CROSS_CC WINE...
#       compiled with the cross compiler against the kit's import
#       libraries, run under WINE
set -eu
system=$1 build=$2 src=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/staged" >/dev/null
mv "$dir/staged" "$dir/kit"
kit=$dir/kit
c89="-std=c89 -pedantic -Wall -Wextra -Werror"
# KIT_CFLAGS: what the build's own modules need of a host (its sanitizers).
extra=${KIT_CFLAGS:-}

# Runs the host in the installation with the installation's key (none for
# a plain one); it must
# tune the tables up (DoTask 0), and the run's log entry is there.
run_host() {
  office=$1
  shift
  key=$(tr -d '\r' <"$office/cvdbrx.conf" | sed -n 's/^EncryptionKey=//p')
  log_before=$(cat "$office"/Common/CLTUNEUP.TXT 2>/dev/null | wc -l)
  if ! out=$(CVDBRX_ENCRYPTION_KEY=$key "$@" 2>&1); then
    echo "the host failed: $out" >&2
    exit 1
  fi
  echo "$out"
  case "$out" in
    *"title: "*"Clientra Tune-up"*"DoTask 0"*) ;;
    *) echo "the tune-up did not run as expected" >&2; exit 1 ;;
  esac
  log_after=$(cat "$office"/Common/CLTUNEUP.TXT | wc -l)
  [ "$log_after" -gt "$log_before" ] || { echo "no log entry" >&2; exit 1; }
}

case $system in
linux)
  # The encrypted installation is written by the build's test copy of the
  # program with few key derivation rounds (each file records its rounds,
  # and the kit's library opens it with those): with the shipped rounds its
  # writing was a fifth of the test's time. The kit's own program writes
  # the plain installation below.
  CVDBRX_CRASH_KEY_ROUNDS=10 "$build/bin/cvdbrx-crash" --progress none sample-install "$dir/office" \
    --records 2 --encrypt >/dev/null
  # Through pkg-config; the run finds the libraries through the rpath.
  export PKG_CONFIG_LIBDIR=$kit/lib/pkgconfig
  libdir=$(pkg-config --variable=libdir cvdbrx)
  # shellcheck disable=SC2046
  cc $c89 $extra $(pkg-config --cflags cvdbrx) -o "$dir/office/embed_host" "$src/tests/kit/embed_host.c" \
    $(pkg-config --libs cvdbrx) -Wl,-rpath,"$libdir"
  run_host "$dir/office" "$dir/office/embed_host"
  # Through the CMake package, in a project of its own.
  mkdir "$dir/project"
  cp "$src/tests/kit/embed_host.c" "$dir/project/"
  cat >"$dir/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(embed C)
find_package(cvdbrx 1.0 REQUIRED)
add_executable(embed_host embed_host.c)
target_compile_options(embed_host PRIVATE -std=c89 -pedantic -Wall -Wextra -Werror)
target_link_libraries(embed_host PRIVATE cvdbrx::cvdbrx)
CMAKE
  cmake -S "$dir/project" -B "$dir/project/build" -DCMAKE_PREFIX_PATH="$kit" \
    -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
  cmake --build "$dir/project/build" >/dev/null
  # Unencrypted here: the key's path is the run above, and deriving the
  # tables' keys is most of a run's time.
  "$kit/bin/cvdbrx" --progress none sample-install "$dir/office2" --records 2 >/dev/null
  cp "$dir/project/build/embed_host" "$dir/office2/"
  run_host "$dir/office2" "$dir/office2/embed_host"
  ;;
windows)
  cross=$1
  shift
  # The installation written by the kit's own host program.
  "$@" "$kit/bin/cvdbrx.exe" --progress none sample-install "$(winepath -w "$dir/office" 2>/dev/null)" \
    --records 2 --encrypt >/dev/null
  # shellcheck disable=SC2086
  "$cross" $c89 -I"$kit/include" -o "$dir/office/embed_host.exe" "$src/tests/kit/embed_host.c" \
    -L"$kit/lib" -lcvdbrx -lcvengine -loleaut32
  # The modules from the kit's bin/, as from the suite's folder.
  WINEPATH=$(winepath -w "$kit/bin" 2>/dev/null) run_host "$dir/office" "$@" "$dir/office/embed_host.exe"
  ;;
*)
  echo "no system $system" >&2
  exit 2
  ;;
esac
