#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root
# and something is missing. Without root it only says what is missing.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
      libcurl4-openssl-dev libcli11-dev nlohmann-json3-dev libx11-dev xvfb xauth x11-apps openssl python3
      clang-14 libclang-rt-14-dev
      # the network share test: Samba's server, the FUSE SMB client
      samba smbnetfs)
# --- The Windows pass (scripts/build-windows.sh sets WINDOWS=1): the
# mingw-w64 i686 cross compiler with the posix thread model, wine with its
# 32-bit half (the i386 architecture), and GoogleTest's sources to cross-build.
if [ "${WINDOWS:-0}" = 1 ]; then
  pkgs+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 googletest)
  if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
fi
# --- end of the Windows pass
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages (install them as root): ${missing[*]}" >&2
fi
