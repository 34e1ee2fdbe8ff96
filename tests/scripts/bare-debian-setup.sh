#!/usr/bin/env bash
# A one-off check, not part of the test command: the README's set-up on a bare Debian 12. Makes
# a minimal Debian 12 root with debootstrap (or reuses one), gives it only Debian's own nodejs
# and npm, clones this repository's committed HEAD into it and runs, inside a chroot, the
# dependency step, the start command's build (scripts/build.sh release) and the web unit tests,
# printing how long each took. /proc, /dev and /sys are mounted for the run and unmounted after.
# Needs root, the package debootstrap and the network (the Debian mirror of the host's apt
# sources and the npm registry).
# Usage: tests/scripts/bare-debian-setup.sh <root dir> [mirror, default http://deb.debian.org/debian]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:?usage: bare-debian-setup.sh <root dir> [mirror]}
mirror=${2:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
if [ ! -x "$target/bin/bash" ]; then
  start=$SECONDS
  debootstrap --variant=minbase bookworm "$target" "$mirror"
  echo "<== debootstrap: $(elapsed $((SECONDS - start)))"
fi

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
for m in proc sys dev dev/pts; do
  mountpoint -q "$target/$m" && continue
  case $m in
    proc) mount -t proc proc "$target/proc" ;;
    sys) mount -t sysfs sysfs "$target/sys" ;;
    dev) mount --bind /dev "$target/dev" ;;
    dev/pts) mount -t devpts devpts "$target/dev/pts" ;;
  esac
  mounted+=("$target/$m")
done
cp /etc/resolv.conf "$target/etc/resolv.conf"
# As an installed Debian 12 has them: the release's updates and its security archive.
cat >"$target/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
SOURCES

rm -rf "$target/root/bml"
git clone -q "$repo" "$target/root/bml"
env_vars=(HOME=/root TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin)
inside() { chroot "$target" /usr/bin/env -i "${env_vars[@]}" bash -c "$1"; }
inside 'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq --no-install-recommends ca-certificates nodejs npm >/dev/null'
# A network that inspects TLS with a certificate authority of its own (installed on this host
# under /usr/local/share/ca-certificates) needs it trusted inside too, as on any machine there;
# Node.js's official build reads only its own list unless told of the system's.
shopt -s nullglob
local_cas=(/usr/local/share/ca-certificates/*.crt)
if ((${#local_cas[@]})); then
  cp "${local_cas[@]}" "$target/usr/local/share/ca-certificates/"
  inside 'update-ca-certificates >/dev/null'
  env_vars+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  echo "trusting this host's local certificate authorities inside: ${local_cas[*]##*/}"
fi
inside 'echo "Debian node: $(node --version), npm: $(npm --version)"'
run() {
  local what=$1 start=$SECONDS
  inside "cd /root/bml && $2"
  echo "<== $what: $(elapsed $((SECONDS - start)))"
}
run "dependency step (scripts/install-deps.sh)" scripts/install-deps.sh
run "dependency step again (nothing to do)" scripts/install-deps.sh
run "the start command's build (scripts/build.sh release)" "scripts/build.sh release"
run "web unit tests" 'root=$PWD && . scripts/node-env.sh && node --version && (cd web && npm test --silent)'
