#!/usr/bin/env bash
# Builds everything and runs every test: web (lint, types, units), native units (also under
# AddressSanitizer and UndefinedBehaviorSanitizer) and the whole application under Xvfb.
# Exits non-zero on the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-env.sh"
jobs=$(nproc)

# Each step prints how long it took when the next one starts, and the whole list is printed at
# the end (also when a step fails), so a slow step shows in every log.
run_start=$SECONDS
step_name=
step_start=0
step_times=()
elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
end_step() {
  [ -n "$step_name" ] || return 0
  local took=$((SECONDS - step_start))
  printf '<== %s: %s\n' "$step_name" "$(elapsed "$took")"
  step_times+=("$(printf '%8s  %s' "$(elapsed "$took")" "$step_name")")
  step_name=
}
step() {
  end_step
  step_name="$*"
  step_start=$SECONDS
  printf '\n==> %s\n' "$*"
}
summary() {
  local rc=$?
  end_step
  printf '\nStep times:\n'
  printf '%s\n' "${step_times[@]}"
  printf '%8s  total (%s)\n' "$(elapsed $((SECONDS - run_start)))" "$([ "$rc" -eq 0 ] && echo passed || echo failed)"
}

step "native: include layering"
"$root/scripts/check-includes.sh"

step "dependencies"
"$root/scripts/install-deps.sh"

# The sanitizer build needs neither the pages nor the test build, so it runs beside the steps
# up to the whole-app tests: each build ends in a few long files on one or two cores (Boost.Beast,
# about two minutes each), and the other steps fill the rest of the machine meanwhile.
step "native: sanitizer build (ASan + UBSan), in the background"
# Warnings are errors in the test build below; sanitizer instrumentation only adds noise.
# -O1 with line tables: readable reports with assertions on, and a quarter less build time than
# a release build with full debug information.
mkdir -p "$root/build"
asan_log="$root/build/asan-build.log"
# In a process group of its own, so that a failing step ends the whole build with the run.
# Its last line says how long it took.
# Only the unit test programs (and the peers they start): no stand-in programs of other suites.
setsid bash -c "'$root/scripts/configure.sh' '$root/build/asan' -DBML_BUILD_APP=OFF -DBML_SANITIZE=ON \
  -DBML_WERROR=OFF -DBML_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG='-O1 -g1' \
  && cmake --build '$root/build/asan' -j$jobs --target bml_tests bml_gio_opener_tests \
  && echo \"sanitizer build: \$SECONDS s\"" >"$asan_log" 2>&1 &
asan_build=$!
trap 'summary; kill -- -"$asan_build" 2>/dev/null || true' EXIT

step "formatting: native (clang-format) and web (Prettier)"
"$root/scripts/check-format.sh"

step "web: lint (with the room order of web/src)"
(cd "$root/web" && npm run --silent lint)
step "web: types"
(cd "$root/web" && npm run --silent typecheck)
step "web: unit tests"
(cd "$root/web" && npm test --silent)

step "native: test build"
"$root/scripts/build.sh" test

step "contract: the page's command calls against the native command table"
"$root/build/test/bml_command_table" "$root/build/test/command-table.json"
(cd "$root/web" && BML_COMMAND_TABLE="$root/build/test/command-table.json" npm run --silent test:contract)

# The whole-app tests need only the test build, and mostly wait on pages and peers, so they run
# while the sanitizer build finishes.
step "whole application under Xvfb"
# Each file under an X server and a session bus of its own (e2e/lib/app.mjs gives each driven
# app a bus of its own too), several files at once.
BML_APP_BINARY="$root/build/test/brindlemark" "$root/scripts/e2e.sh"

step "native: sanitizer build, waiting for the rest of it"
if ! wait "$asan_build"; then
  tail -n 60 "$asan_log"
  echo "the sanitizer build failed (whole log: $asan_log)" >&2
  exit 1
fi
asan_took=$(sed -n 's/^sanitizer build: \([0-9]*\) s$/\1/p' "$asan_log")
step_times+=("$(printf '%8s  %s' "$(elapsed "${asan_took:-0}")" "native: sanitizer build (in the background, from its start)")")
echo "the sanitizer build took $(elapsed "${asan_took:-0}") from its start"

# Once the sanitizer build has ended: some runner tests hold a hostile run to a figure of the
# host's memory, which a compiler beside them would take its share of.
step "native: unit tests"
ctest --test-dir "$root/build/test" --output-on-failure -j"$jobs" --timeout 300

step "native: unit tests under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs" --timeout 600 -L unit

printf '\nAll tests passed.\n'
