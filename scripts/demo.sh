#!/usr/bin/env bash
# Builds what the demo needs (the host program and the libraries it loads),
# showing the build's progress, then runs the host program's main job on a
# built-in sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target cvdbrx_host_program cvdbrx cvinetr
# Global options (--progress x11|tty|json|none) may be passed through.
exec "$BUILD_DIR/bin/cvdbrx" "$@" demo
