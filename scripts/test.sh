#!/usr/bin/env bash
# Builds everything and runs every test: web (lint, types, units), native units (also under
# AddressSanitizer and UndefinedBehaviorSanitizer) and the whole application under Xvfb.
# Exits non-zero on the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

step() { printf '\n==> %s\n' "$*"; }

step "native: include layering"
"$root/scripts/check-includes.sh"

step "dependencies"
"$root/scripts/install-deps.sh"

step "web: lint, types, unit tests"
(cd "$root/web" && npm run --silent lint && npm run --silent typecheck && npm test --silent)

step "native: test build"
"$root/scripts/build.sh" test

step "contract: the page's command calls against the native command table"
"$root/build/test/bml_command_table" "$root/build/test/command-table.json"
(cd "$root/web" && BML_COMMAND_TABLE="$root/build/test/command-table.json" npm run --silent test:contract)

step "native: unit tests"
ctest --test-dir "$root/build/test" --output-on-failure -j"$jobs" --timeout 300

step "native: unit tests under ASan + UBSan"
# Warnings are errors in the test build above; sanitizer instrumentation only adds noise.
# -O1 with line tables: readable reports with assertions on, and a quarter less build time than
# a release build with full debug information (the longest step of a clean run).
cmake -S "$root" -B "$root/build/asan" -DBML_BUILD_APP=OFF -DBML_SANITIZE=ON -DBML_WERROR=OFF \
  -DBML_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$root/build/asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs" --timeout 600 -L unit

step "whole application under Xvfb"
# A session bus for the single-instance service of apps the tests start directly (e2e/lib/app.mjs
# gives each driven app a bus of its own).
BML_APP_BINARY="$root/build/test/brindlemark" dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 "$root"/e2e/*.test.mjs

printf '\nAll tests passed.\n'
