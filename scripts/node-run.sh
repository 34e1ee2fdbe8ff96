#!/usr/bin/env bash
# Runs a web tool (the npm scripts of web/package.json go through this) on the Node.js the
# scripts use: build/node's where scripts/install-deps.sh installed one there (the machine's is
# older than 20.19, as Debian 12's own 18 is), else the machine's. npm itself may run on an older
# one, and a tool started from its script would then take that one too. A Node.js that is still
# too old ends here with what to run. Usage: scripts/node-run.sh <command> [args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-env.sh"
bml_require_node
exec "$@"
