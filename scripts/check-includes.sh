#!/usr/bin/env bash
# Fails when an #include in the native sources points up the layering:
#   base <- util <- platform <- {store, service (+ config)} <- state
#   <- {audio, screen, runner, stt} <- commands <- app;
#   shell may include only base, util, platform, shell and config.
# Each room (the first folder under src/) may include only the rooms listed for it below; a
# room or an included folder missing from the table fails too, so a new room gets a place.
# Usage: scripts/check-includes.sh [source-dir]   (default: src/ of this repository)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$root/src}

lower="base util platform"
declare -A allowed=(
  [base]="base"
  [util]="base util"
  [platform]="$lower"
  [store]="$lower store"
  [service]="$lower service config"
  [state]="$lower store service state"
  [audio]="$lower store service state audio"
  [screen]="$lower store service state screen"
  [runner]="$lower store service state runner"
  [stt]="$lower store service state stt"
  [commands]="$lower store service state audio screen runner stt commands config"
  [shell]="$lower shell config"
  [config]="config"
  [app]="$lower store service state audio screen runner stt commands shell config app"
)

# Known arrows that cannot be mended yet, as "<file under src/> <included path>".
exceptions=()

is_exception() {
  local entry
  for entry in "${exceptions[@]}"; do
    [[ "$entry" == "$1 $2" ]] && return 0
  done
  return 1
}

failures=0
used_exceptions=()
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  rel=${file#"$src"/}
  [[ "$rel" == */* ]] || continue  # src/main.cpp sits above every room
  room=${rel%%/*}
  included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
  target=${included%%/*}
  if [[ -z "${allowed[$room]+set}" ]]; then
    echo "$rel:$line: room '$room' has no place in the layering (scripts/check-includes.sh)"
    failures=$((failures + 1))
    continue
  fi
  if [[ "$included" != */* ]]; then
    echo "$rel:$line: include \"$included\" names no room"
    failures=$((failures + 1))
    continue
  fi
  if [[ " ${allowed[$room]} " == *" $target "* ]]; then
    continue
  fi
  if is_exception "$rel" "$included"; then
    used_exceptions+=("$rel $included")
    continue
  fi
  echo "$rel:$line: $room may not include $included (allowed: ${allowed[$room]})"
  failures=$((failures + 1))
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" \
           --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' | sort)

for entry in "${exceptions[@]}"; do
  [[ $# -eq 0 ]] || break  # another tree: the exceptions are this repository's
  found=0
  for used in "${used_exceptions[@]+"${used_exceptions[@]}"}"; do
    [[ "$used" == "$entry" ]] && found=1 && break
  done
  ((found)) || echo "note: exception no longer needed: $entry"
done

if ((failures)); then
  echo "check-includes: $failures include(s) point up the layering" >&2
  exit 1
fi
echo "check-includes: no include points up the layering (${#used_exceptions[@]} known exceptions)"
