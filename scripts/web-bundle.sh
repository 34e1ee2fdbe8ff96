#!/usr/bin/env bash
# Builds the web bundle into OUT unless the bundle there was built from the same inputs.
# Usage: scripts/web-bundle.sh OUT [NAME=VALUE...]   (the variables the build runs with; run by
# scripts/build.sh, which puts the right Node.js first on PATH)
#
# The inputs: every file under web/ but the installed packages, the built bundle and the type
# checker's caches (sources, pages, lock file, Vite, TypeScript and lint settings), the packages
# as npm installed them, the files outside web/ the build reads (the security policy it writes
# into the pages, the replay files the type check takes), the Node.js version and the variables
# that shape the build (VITE_*, BML_TEST_BUILD, NODE_ENV, BROWSERSLIST*), from the environment
# and the arguments. A stamp in build/ holds their hash and the hash of every file the build
# wrote; it is removed before a build and written after one that succeeded, so an interrupted
# build, and a bundle missing a file or holding a changed or extra one, are built again. Runs
# into one OUT go one at a time: each holds a lock beside the stamp from its check to its end,
# so one that waited finds the bundle the other built instead of emptying it mid-build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
shift
stamp="$root/build/web-bundle.$(basename "$out").stamp"

inputs_hash() {
  (
    cd "$root"
    find web \( -path web/node_modules -o -path web/dist \) -prune -o -type f ! -name '*.tsbuildinfo' -print0 |
      LC_ALL=C sort -z | xargs -0 sha256sum
    # The security policy of web/vite.config.ts and the replay files of web/tsconfig.app.json.
    sha256sum config/security.json
    find bench/live -maxdepth 1 -type f -name '*.ts' -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
    sha256sum web/node_modules/.package-lock.json 2>/dev/null || echo "no packages installed"
    node --version
    env "$@" env | { grep -E '^(VITE_[A-Za-z0-9_]*|BML_TEST_BUILD|NODE_ENV|BROWSERSLIST[A-Z_]*)=' || true; } |
      LC_ALL=C sort
  ) | sha256sum | cut -d' ' -f1
}

# Every file of the built bundle with its hash.
bundle_files() {
  (cd "$out" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}

mkdir -p "$(dirname "$stamp")"
# Held until this script ends; what the build starts does not inherit it.
exec 9>"$stamp.lock"
flock 9
want="inputs $(inputs_hash "$@")"
if [ -f "$stamp" ] && [ -d "$out" ] && [ "$(head -n 1 "$stamp")" = "$want" ] &&
  bundle_files | cmp -s - <(tail -n +2 "$stamp"); then
  echo "web bundle: $out is up to date"
  exit 0
fi
rm -f "$stamp"
(cd "$root/web" && env "$@" npm run --silent build -- --outDir "$out" --emptyOutDir) 9>&-
{
  echo "$want"
  bundle_files
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
