#!/usr/bin/env bash
# Builds, then runs the host program's main job on a built-in sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
# Global options (--progress tty|json|none) may be passed through.
exec build/bin/cvdbrx "$@" demo
