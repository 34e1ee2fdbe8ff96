#!/usr/bin/env bash
# Runs the whole-application tests (e2e/*.test.mjs, or the files given), each file under an X
# server and a session bus of its own, several files at once. The files that serve the AI
# stand-in on its fixed port (compiled into the test pages) run one after another in one lane.
# Each file's output is printed when it ends, with how long it took. Exits non-zero when a file
# failed. Needs BML_APP_BINARY (the test build's executable).
#   BML_E2E_LANES: how many files run at once (default: half the cores, at least one)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-env.sh"
bml_require_node
: "${BML_APP_BINARY:?must name the executable of the test build}"
export BML_APP_BINARY

lanes=${BML_E2E_LANES:-$(($(nproc) / 2))}
((lanes >= 1)) || lanes=1

if (($#)); then files=("$@"); else files=("$root"/e2e/*.test.mjs); fi
shared=()
own=()
for f in "${files[@]}"; do
  # liveRoadApp starts the stand-in too.
  if grep -qE 'lib/ai-stand-in\.mjs|liveRoadApp' "$f"; then shared+=("$f"); else own+=("$f"); fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# Runs one file under a fresh Xvfb (it picks a free display itself, so runs beside each other
# and beside other X servers never race for a number) and a fresh session bus. Its output goes to
# $work/<n>.log, its result and time to $work/<n>.result.
run_file() {
  local n=$1 file=$2 start=$SECONDS rc=0 xvfb display=
  local log="$work/$n.log" display_file="$work/$n.display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>"$work/$n.xvfb.log" &
  xvfb=$!
  for _ in $(seq 300); do
    display=$(cat "$display_file" 2>/dev/null || true)
    [ -n "$display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$display" ]; then
    { echo "Xvfb did not start:"; cat "$work/$n.xvfb.log"; } >"$log"
    rc=1
  else
    DISPLAY=":$display" dbus-run-session -- node --test --test-concurrency=1 "$file" >"$log" 2>&1 || rc=$?
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  echo "$rc $((SECONDS - start))" >"$work/$n.result"
}

# A lane runs its files one after another.
run_lane() {
  local n
  for n in "$@"; do run_file "$n" "${files_by_n[$n]}"; done
}

declare -A files_by_n=()
lane_specs=()
n=0
if ((${#shared[@]})); then
  spec=""
  for f in "${shared[@]}"; do files_by_n[$n]=$f; spec+="$n "; n=$((n + 1)); done
  lane_specs+=("$spec")
fi
for f in "${own[@]}"; do files_by_n[$n]=$f; lane_specs+=("$n"); n=$((n + 1)); done

printf '%d files in %d lanes, %d at once (%d share the AI stand-in port and run in one lane)\n' \
  "$n" "${#lane_specs[@]}" "$lanes" "${#shared[@]}"

start=$SECONDS
running=0
failed=()
printed=()
# Prints the output of every file that has ended and not been printed yet.
report() {
  local i rc took
  for ((i = 0; i < n; i++)); do
    [ -f "$work/$i.result" ] && [ -z "${printed[$i]:-}" ] || continue
    printed[$i]=1
    read -r rc took <"$work/$i.result"
    cat "$work/$i.log"
    if [ "$rc" -eq 0 ]; then
      printf '<== %s: passed in %s\n' "${files_by_n[$i]#"$root"/}" "$(elapsed "$took")"
    else
      printf '<== %s: FAILED (exit %s) in %s\n' "${files_by_n[$i]#"$root"/}" "$rc" "$(elapsed "$took")"
      failed+=("${files_by_n[$i]#"$root"/}")
    fi
  done
}
for lane in "${lane_specs[@]}"; do
  # shellcheck disable=SC2086  # a lane is a list of file numbers, split on purpose
  run_lane $lane &
  running=$((running + 1))
  if ((running >= lanes)); then
    wait -n || true
    running=$((running - 1))
    report
  fi
done
wait
report

printf '\nWhole-application files:\n'
for ((i = 0; i < n; i++)); do
  read -r rc took <"$work/$i.result"
  printf '%8s  %s%s\n' "$(elapsed "$took")" "${files_by_n[$i]#"$root"/}" "$([ "$rc" -eq 0 ] || echo "  FAILED")"
done
printf '%8s  all files\n' "$(elapsed $((SECONDS - start)))"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
