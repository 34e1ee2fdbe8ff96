#!/usr/bin/env bash
# Builds the web bundle and the native executable. Usage: scripts/build.sh [release|test]
#   release: build/release/brindlemark with the release pages (no loopback in page policies)
#   test:    build/test/brindlemark, a test build (accepts --automation; test pages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-env.sh"
kind=${1:-release}
jobs=$(nproc)
# Prints how long each part of the build took.
timed() {
  local what=$1 start=$SECONDS
  shift
  "$@"
  printf '<== %s: %dm%02ds\n' "$what" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60))
}

timed "dependencies" "$root/scripts/install-deps.sh"

case "$kind" in
  release)
    web_env=()
    web_dist="$root/web/dist"
    # Only what starting the application needs: no unit tests, no benchmarks.
    flags=(-DCMAKE_BUILD_TYPE=Release -DBML_TEST_BUILD=OFF -DBML_BUILD_TESTS=OFF -DBML_BUILD_BENCH=OFF)
    ;;
  test)
    # The whole-app tests serve stand-ins of the AI APIs and the model repository on this
    # loopback port.
    stand_in="http://127.0.0.1:${BML_AI_STAND_IN_PORT:-38917}"
    web_env=(BML_TEST_BUILD=1 VITE_BML_OPENAI_BASE_URL="$stand_in/openai/v1"
      VITE_BML_ANTHROPIC_BASE_URL="$stand_in/anthropic/v1"
      VITE_BML_BROWSER_START_URL="$stand_in/" VITE_BML_MODEL_REPO_ORIGIN="$stand_in/model-repo")
    web_dist="$root/build/web-test"
    # Line tables only: backtraces keep their files and lines, and the build (the longest step of
    # a test run, its Boost.Beast files two minutes each with full debug information) takes
    # about a third less time.
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBML_TEST_BUILD=ON -DBML_WERROR=ON -DBML_BUILD_TESTS=ON -DBML_BUILD_BENCH=ON
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
    ;;
  *)
    echo "usage: scripts/build.sh [release|test]" >&2
    exit 2
    ;;
esac

native_build() {
  "$root/scripts/configure.sh" "$root/build/$kind" -DBML_WEB_DIST="$web_dist" "${flags[@]}"
  cmake --build "$root/build/$kind" -j"$jobs"
}
# Built again only when its inputs (these variables among them) or the built files changed.
timed "web bundle ($kind)" "$root/scripts/web-bundle.sh" "$web_dist" "${web_env[@]}"
timed "native build ($kind)" native_build
