#!/usr/bin/env bash
# Builds the release executable and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-env.sh"
"$root/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ]; then
  echo "No X11 display (DISPLAY is not set): Brindlemark Lab needs one." >&2
  echo "Run it from a desktop session, or headless under Xvfb:" >&2
  echo "  xvfb-run -a $root/build/release/brindlemark" >&2
  exit 1
fi
exec "$root/build/release/brindlemark" "$@"
