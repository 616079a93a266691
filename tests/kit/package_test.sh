#!/bin/sh
# The packages as an office gets them: scripts/package.sh makes the
# system's package of this build into a folder of the test's own, named
# with the version; it is unpacked into a new folder (a .deb with
# dpkg-deb -x, no root install; the zip as it is) and the demo runs from
# there, with the task library of the package, not of the build.
#   package_test.sh linux SOURCE_DIR BUILD_DIR VERSION
#   package_test.sh windows SOURCE_DIR BUILD_DIR VERSION WINE
set -eu
system=$1 src=$2 build=$3 version=$4
shift 4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/tmp" "$dir/unpacked"
case $system in
linux) made=$dir/packages/cvdbrx_${version}_$(dpkg --print-architecture).deb ;;
windows) made=$dir/packages/cvdbrx-$version-win32.zip ;;
*) echo "no system $system" >&2; exit 2 ;;
esac
if [ "$system" = linux ]; then
  BUILD_DIR=$build PACKAGE_BUILD=0 PACKAGE_SYSTEMS=linux TMPDIR=$dir/tmp bash "$src/scripts/package.sh" "$dir/packages" >/dev/null
else
  WINDOWS_BUILD_DIR=$build PACKAGE_BUILD=0 PACKAGE_SYSTEMS=windows TMPDIR=$dir/tmp bash "$src/scripts/package.sh" "$dir/packages" >/dev/null
fi
[ -f "$made" ] || { echo "no $(basename "$made") among: $(ls "$dir/packages")" >&2; exit 1; }

if [ "$system" = linux ]; then
  dpkg-deb -x "$made" "$dir/unpacked"
  program=$dir/unpacked/usr/bin/cvdbrx
  for f in usr/include/cvdbrx/cvdbrx.h usr/lib/pkgconfig/cvdbrx.pc usr/lib/cmake/cvdbrx/cvdbrxConfig.cmake \
           usr/share/doc/cvdbrx/embedding.md usr/share/man/man1/cvdbrx.1; do
    [ -f "$dir/unpacked/$f" ] || { echo "the package lacks $f" >&2; exit 1; }
  done
  run() { TMPDIR=$dir/tmp "$program" "$@"; }
  library=$dir/unpacked/usr/bin/../lib/libcvdbrx.so
else
  (cd "$dir/unpacked" && unzip -q "$made")
  top=$dir/unpacked/cvdbrx-$version-win32
  program=$top/bin/cvdbrx.exe
  for f in bin/cvdbrx.dll bin/cvengine.dll bin/cvinetr.dll include/cvdbrx/cvdbrx.h lib/libcvdbrx.dll.a \
           share/doc/cvdbrx/embedding.md; do
    [ -f "$top/$f" ] || { echo "the package lacks $f" >&2; exit 1; }
  done
  wtmp=$(winepath -w "$dir/tmp" 2>/dev/null)
  wine=$1
  # The demo's installation goes to the test's folder.
  run() { TMP=$wtmp TEMP=$wtmp "$wine" "$program" "$@"; }
  library=$(winepath -w "$top/bin/cvdbrx.dll" 2>/dev/null)
fi

# The version of the name is the program's, and the library it loads is the
# package's.
out=$(run --version 2>&1) || { echo "--version failed: $out" >&2; exit 1; }
case "$out" in
  *"cvdbrx $version"*) ;;
  *) echo "the program is not version $version: $out" >&2; exit 1 ;;
esac
printf '%s\n' "$out" | grep -F -q "($library)" || { echo "not the package's library: $out" >&2; exit 1; }
out=$(run --progress none demo 2>&1) || { echo "the demo failed: $out" >&2; exit 1; }
printf '%s\n' "$out" | grep -E -q "^result 0: [1-9][0-9]* of [0-9]+ tables changed" ||
  { echo "the demo did not tune up: $out" >&2; exit 1; }
echo "$(basename "$made"): demo ran from the unpacked package"
