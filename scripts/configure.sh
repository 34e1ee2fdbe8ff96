#!/usr/bin/env bash
# Configures a CMake build directory with Ninja: scripts/configure.sh <build dir> [cmake args...]
# Ninja compiles a target's files while the libraries it links are still being built (make waits
# for each library first), so the long files of one target no longer leave the other cores idle.
# A directory configured with another generator is started afresh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
  rm -rf "$dir"
fi
cmake -G Ninja -S "$root" -B "$dir" "$@" >/dev/null
