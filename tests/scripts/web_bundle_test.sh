#!/usr/bin/env bash
# The web bundle is built again exactly when an input changed or the built bundle is not the
# one the last build wrote: in a small tree of its own, with an npm whose "build" copies the
# page into the output and counts its runs, and a node that names a version.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/web-bundle.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
bin=$tmp/bin
out=$tree/build/web-out
mkdir -p "$tree/scripts" "$tree/web/src" "$tree/web/node_modules" "$tree/config" "$tree/bench/live" "$bin"
cp "$script" "$tree/scripts/"
echo '<p>page</p>' >"$tree/web/index.html"
echo 'export {};' >"$tree/web/src/main.ts"
echo '{"lockfileVersion": 3}' >"$tree/web/package-lock.json"
echo '{"lockfileVersion": 3}' >"$tree/web/node_modules/.package-lock.json"
echo 'export default {};' >"$tree/web/vite.config.ts"
echo '{}' >"$tree/web/tsconfig.app.tsbuildinfo"
echo '{"csp": {}}' >"$tree/config/security.json"
echo 'export {};' >"$tree/bench/live/engine.replay.ts"
echo v20.19.0 >"$tmp/node-version"

cat >"$bin/npm" <<EOF
#!/usr/bin/env bash
# npm run --silent build -- --outDir DIR --emptyOutDir
set -euo pipefail
echo "\$*" >>"$tmp/builds"
while [ "\$1" != --outDir ]; do shift; done
rm -rf "\$2" && mkdir -p "\$2/assets"
# Held with its output emptied until the test says go (at most a minute).
if [ -e "$tmp/hold" ]; then
  for _ in \$(seq 1200); do [ -e "$tmp/go" ] && break; sleep 0.05; done
fi
cp index.html "\$2/index.html"
echo "\${VITE_BML_X-unset}" >"\$2/assets/env.txt"
# A build that breaks off leaves part of its output.
[ ! -e "$tmp/fail" ] || exit 1
echo 'console.log(1)' >"\$2/assets/main.js"
EOF
cat >"$bin/node" <<EOF
#!/bin/sh
cat "$tmp/node-version"
EOF
chmod +x "$bin/npm" "$bin/node"
unset VITE_BML_X BML_TEST_BUILD NODE_ENV
export PATH="$bin:$PATH"

builds() { if [ -f "$tmp/builds" ]; then wc -l <"$tmp/builds"; else echo 0; fi; }
fail=0
expect() { # expect <built|kept> <description> [NAME=VALUE...]
  local want=$1 what=$2 before got=kept
  shift 2
  before=$(builds)
  if ! "$tree/scripts/web-bundle.sh" "$out" "$@" >"$tmp/said" 2>&1; then
    echo "FAIL: $what: the script failed: $(cat "$tmp/said")"
    fail=1
    return
  fi
  [ "$(builds)" -eq "$before" ] || got=built
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: expected the bundle $want, it was $got"
    fail=1
  fi
}

expect built "the first start"
expect kept "an unchanged tree"
[ "$(cat "$tmp/said")" = "web bundle: $out is up to date" ] || { echo "FAIL: said: $(cat "$tmp/said")"; fail=1; }
touch "$tree/web/src/main.ts" "$tree/web/index.html"
expect kept "sources touched, not changed"
echo '{"x": 1}' >"$tree/web/tsconfig.app.tsbuildinfo"
expect kept "the type checker's cache"
export UNRELATED=1
expect kept "a variable that does not shape the build"
unset UNRELATED

# Each input in turn.
change() { # change <description> <command>...
  local what=$1
  shift
  "$@"
  expect built "$what"
  expect kept "$what, once built"
}
change "a changed source" sh -c "echo 'export const a = 1;' >>'$tree/web/src/main.ts'"
change "a changed page" sh -c "echo '<p>two</p>' >'$tree/web/index.html'"
change "a new page" sh -c "echo '<p>float</p>' >'$tree/web/floating.html'"
change "a removed source" rm "$tree/web/floating.html"
change "a new settings file" sh -c "echo 'export default {};' >'$tree/web/tailwind.config.js'"
change "a changed build setting" sh -c "echo '// x' >>'$tree/web/vite.config.ts'"
change "a changed lock file" sh -c "echo '{\"lockfileVersion\": 4}' >'$tree/web/package-lock.json'"
change "packages installed anew" sh -c "echo '{\"lockfileVersion\": 4}' >'$tree/web/node_modules/.package-lock.json'"
change "a changed security policy" sh -c "echo '{\"csp\": {\"a\": 1}}' >'$tree/config/security.json'"
change "a changed replay file" sh -c "echo '// x' >>'$tree/bench/live/engine.replay.ts'"
change "another Node.js" sh -c "echo v22.1.0 >'$tmp/node-version'"

# The build's variables, from the arguments and from the environment.
expect built "a variable given" VITE_BML_X=1
[ "$(cat "$out/assets/env.txt")" = 1 ] || { echo "FAIL: the variable did not reach the build"; fail=1; }
expect kept "the same variable again" VITE_BML_X=1
expect built "another value" VITE_BML_X=2
export VITE_BML_X=2
expect kept "the same value from the environment"
export VITE_BML_X=3
expect built "another value from the environment"
export BML_TEST_BUILD=1
expect built "a test build"
unset BML_TEST_BUILD VITE_BML_X
expect built "without them"

# The bundle itself.
change "a file missing from the bundle" rm "$out/assets/main.js"
change "a changed file in the bundle" sh -c "echo '<p>edited</p>' >'$out/index.html'"
change "a stray file in the bundle" sh -c "echo x >'$out/assets/old.js'"
change "no bundle at all" rm -rf "$out"

# A build that breaks off is built again, not taken as done.
echo 'export const b = 2;' >>"$tree/web/src/main.ts"
touch "$tmp/fail"
if "$tree/scripts/web-bundle.sh" "$out" >/dev/null 2>&1; then
  echo "FAIL: a failed build was reported as done"
  fail=1
fi
rm "$tmp/fail"
expect built "after a failed build"
expect kept "after a failed build, once built"

# Two runs at once into one directory: the second waits for the first's build and finds it
# done, rather than building too (and emptying the directory under the first). It is let go
# once the second either waits for the lock (a blocked flock in /proc/locks) or builds itself.
echo 'export const c = 3;' >>"$tree/web/src/main.ts"
touch "$tmp/hold"
before=$(builds)
"$tree/scripts/web-bundle.sh" "$out" >"$tmp/said-a" 2>&1 &
first=$!
for _ in $(seq 1200); do [ "$(builds)" -gt "$before" ] && break; sleep 0.05; done
"$tree/scripts/web-bundle.sh" "$out" >"$tmp/said-b" 2>&1 &
second=$!
lock="$tree/build/web-bundle.$(basename "$out").stamp.lock"
for _ in $(seq 1200); do
  [ "$(builds)" -gt $((before + 1)) ] && break
  inode=$(stat -c %i "$lock" 2>/dev/null) &&
    grep -Eq -- "-> FLOCK +ADVISORY +WRITE +[0-9]+ [0-9a-f]+:[0-9a-f]+:$inode " /proc/locks && break
  sleep 0.05
done
touch "$tmp/go"
wait "$first" || { echo "FAIL: the first of two runs at once failed: $(cat "$tmp/said-a")"; fail=1; }
wait "$second" || { echo "FAIL: the second of two runs at once failed: $(cat "$tmp/said-b")"; fail=1; }
rm "$tmp/hold" "$tmp/go"
if [ "$(builds)" -ne $((before + 1)) ]; then
  echo "FAIL: two runs at once built $(($(builds) - before)) times, not once"
  fail=1
fi
[ "$(cat "$tmp/said-b")" = "web bundle: $out is up to date" ] ||
  { echo "FAIL: the second of two runs at once said: $(cat "$tmp/said-b")"; fail=1; }
expect kept "after two runs at once"
exit $fail
