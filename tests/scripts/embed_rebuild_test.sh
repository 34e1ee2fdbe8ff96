#!/usr/bin/env bash
# The embedder's assembly file changes whenever an embedded file's contents change, even when
# the number of files stays the same: the build rebuilds only what changed, and the assembly is
# the one input of the object that carries the bytes.
set -euo pipefail
embed=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/web" "$tmp/config" "$tmp/out"
echo '<p>one</p>' >"$tmp/web/index.html"
echo '{}' >"$tmp/config/windows.json"
"$embed" "$tmp/out" "$tmp/web" "$tmp/config"
cp "$tmp/out/embedded_blobs.S" "$tmp/first.S"
"$embed" "$tmp/out" "$tmp/web" "$tmp/config"
cmp -s "$tmp/first.S" "$tmp/out/embedded_blobs.S" || { echo "unchanged input rewrote the assembly"; exit 1; }
echo '<p>two</p>' >"$tmp/web/index.html"
"$embed" "$tmp/out" "$tmp/web" "$tmp/config"
if cmp -s "$tmp/first.S" "$tmp/out/embedded_blobs.S"; then
  echo "changed contents left the assembly as it was: the build would keep the old bytes"
  exit 1
fi
