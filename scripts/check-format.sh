#!/usr/bin/env bash
# Fails when a native source deviates from .clang-format or a web source from Prettier's
# settings. `scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-env.sh"
cd "$root"
# The tracked files; in a copy without git's records (an archive), every one in those folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t native < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h')
else
  mapfile -t native < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${native[@]}"
  (cd web && npx --no-install prettier --log-level warn --write .)
  exit 0
fi
fail=0
if ! clang-format --dry-run -Werror "${native[@]}" 2>/dev/null; then
  echo "native sources deviate from .clang-format:" >&2
  for f in "${native[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "  $f" >&2
  done
  fail=1
fi
if ! (cd web && npx --no-install prettier --log-level warn --check .); then
  echo "web sources deviate from Prettier's settings (web/.prettierrc.json)" >&2
  fail=1
fi
if ((fail)); then
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
