#!/usr/bin/env bash
# Installs what building and testing need, idempotently: the Debian packages listed in
# scripts/packages-apt.txt and the web project's npm packages from its lock file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages-apt.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Debian packages are missing and this is not root; run as root or install them." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1; then
  echo "Node.js 20.19 or newer is needed (with npm); none is installed." >&2
  exit 1
fi
node_version=$(node --version | sed 's/^v//')
IFS=. read -r major minor _ <<<"$node_version"
if ((major < 20 || (major == 20 && minor < 19))); then
  echo "Node.js $node_version is too old: the web build needs 20.19 or newer." >&2
  exit 1
fi

# npm ci only when the installed tree does not match the lock file.
stamp="$root/web/node_modules/.bml-lock-stamp"
lock_sum=$(sha256sum "$root/web/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" >"$stamp"
fi
