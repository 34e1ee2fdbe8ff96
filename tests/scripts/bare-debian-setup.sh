#!/usr/bin/env bash
# A check by hand, not part of the test command: the README's two commands on a bare Debian 12.
# Makes a new minimal Debian 12 root (debootstrap --variant=minbase: no Node.js, no npm, no git),
# clones this repository's committed HEAD into it and runs there, as root, both commands whole:
#   - the start command (scripts/start.sh), which installs what it needs, builds and starts the
#     application; it passes when the main window is on screen and has drawn (many colours, not a
#     blank frame; a picture of the screen is kept beside the root), and the application then
#     ends in order on SIGTERM (exit 0);
#   - the test command (scripts/test.sh), to its end.
# The root is entered as a root of its own, in mount and PID namespaces of its own with
# pivot_root, not with chroot: the kernel refuses a chrooted process a user namespace, and the code
# runner's sandbox needs one. The start command gets an X server and a session bus from outside,
# as a desktop session gives them. The test command runs in a network namespace of its own with
# only loopback: it needs no network once the start command installed everything, and its X
# servers and ports then meet none of this machine's.
# This machine's local certificate authorities (/usr/local/share/ca-certificates) are put in the
# root too, as any machine on a network that needs them has them; nothing else is.
# Needs root, debootstrap, unshare and pivot_root (util-linux), ip (iproute2), and of this
# project's packages Xvfb, dbus-daemon, xdotool, xwininfo and python3; and the network (the Debian
# mirror, the npm registry). Takes over an hour on 8 cores.
# Usage: tests/scripts/bare-debian-setup.sh <new root dir> [mirror, default http://deb.debian.org/debian]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:?usage: bare-debian-setup.sh <new root dir> [mirror]}
mirror=${2:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, namespaces, mounts)" >&2; exit 1; }
[ ! -e "$target" ] || { echo "$target exists: give a directory that does not, for a bare root" >&2; exit 1; }
target=$(realpath -m "$target")
commit=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not checked; the root gets the commit $commit"

run_start=$SECONDS
elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
times=()
took() { times+=("$(printf '%8s  %s' "$(elapsed "$2")" "$1")"); }
# Prints the steps' times and the verdict, from the exit status $1.
finish() {
  local rc=$1
  printf '\nbare Debian 12 check, steps:\n'
  printf '%s\n' "${times[@]}"
  printf '%8s  total (%s)\n' "$(elapsed $((SECONDS - run_start)))" "$([ "$rc" -eq 0 ] && echo passed || echo FAILED)"
}
trap 'finish $?' EXIT

start=$SECONDS
debootstrap --variant=minbase bookworm "$target" "$mirror"
took "debootstrap --variant=minbase bookworm" $((SECONDS - start))

cp /etc/resolv.conf "$target/etc/resolv.conf"
# As the installer writes it (debootstrap leaves none): "localhost" is a name of this machine.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$target/etc/hosts"
# As an installed Debian 12 has them: the release's updates and its security archive.
cat >"$target/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
SOURCES
shopt -s nullglob
local_cas=(/usr/local/share/ca-certificates/*.crt)
if ((${#local_cas[@]})); then
  # Trusted once the package ca-certificates is installed (its set-up reads this folder).
  mkdir -p "$target/usr/local/share/ca-certificates"
  cp "${local_cas[@]}" "$target/usr/local/share/ca-certificates/"
  echo "this machine's local certificate authorities, put in the root: ${local_cas[*]##*/}"
fi
git clone -q "$repo" "$target/root/bml"
git -C "$target/root/bml" checkout -q --detach "$commit"
echo "checking $(git -C "$target/root/bml" log -1 --format='%h %s')"
for tool in node npm git; do
  [ ! -e "$target/usr/bin/$tool" ] || { echo "the new root has $tool already" >&2; exit 1; }
done

# Runs the shell command $2 in the root as its own root; $1: "host" shares this machine's
# network, "own" gives it a network namespace with only loopback. Everything it started ends with
# it (it is the PID namespace's first process), and its mounts with the namespace.
enter() {
  local net=()
  [ "$1" = host ] || net=(--net)
  # shellcheck disable=SC2016 # expanded by the shell inside
  unshare --mount --pid --fork --propagation private "${net[@]}" bash -euc '
    target=$1 net=$2 cmd=$3
    [ "$net" = host ] || ip link set lo up
    mount --bind "$target" "$target"
    mount -t proc proc "$target/proc"
    mount -t sysfs sysfs "$target/sys"
    mount --rbind /dev "$target/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$target/dev/shm"
    mount -t tmpfs -o mode=755 tmpfs "$target/run"
    cd "$target"
    mkdir -p .host
    pivot_root . .host
    cd /
    umount -l /.host
    rmdir /.host
    exec /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "$cmd"
  ' bash "$target" "$1" "$2"
}

# The start command, on an X server (with its frame buffer in a file, to see what it shows) and
# a session bus of this machine's.
work=$(mktemp -d)
xvfb=
bus=
end_desktop() {
  [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap 'rc=$?; end_desktop; rm -rf "$work"; finish $rc' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -fbdir "$work" 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
display=
for _ in $(seq 300); do
  display=$(cat "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
dbus-daemon --session --nofork --address="unix:path=$target/tmp/bml-session-bus" >/dev/null 2>&1 &
bus=$!
for _ in $(seq 100); do [ -S "$target/tmp/bml-session-bus" ] && break; sleep 0.1; done
[ -S "$target/tmp/bml-session-bus" ] || { echo "dbus-daemon did not start" >&2; exit 1; }
export DISPLAY=":$display"

drawn_flag="$target/tmp/bml-drawn"
start=$SECONDS
enter host "cd /root/bml
  DISPLAY=:$display DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bml-session-bus scripts/start.sh &
  app=\$!
  while [ ! -e /tmp/bml-drawn ] && kill -0 \$app 2>/dev/null; do sleep 1; done
  if kill -0 \$app 2>/dev/null; then
    echo 'the window has drawn: asking the application to quit (SIGTERM)'
    kill -TERM \$app
  fi
  rc=0
  wait \$app || rc=\$?
  echo \"scripts/start.sh ended with \$rc\"
  exit \$rc" &
inside=$!

# Colours in the main window's part of the frame buffer (an XWD file); with a sixth argument, a
# PNG of the whole screen there too.
count_colours() {
  python3 - "$work/Xvfb_screen0" "$@" <<'PY'
import struct, sys, zlib
path, (x, y, w, h), png = sys.argv[1], map(int, sys.argv[2:6]), sys.argv[6:]
data = open(path, "rb").read()
f = struct.unpack(">25I", data[:100])
header, width, height, order, bpp, line, ncolours = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
assert bpp == 32 and order == 0, f"unexpected frame buffer: {bpp} bits per pixel, byte order {order}"
pixels = data[header + 12 * ncolours:]
seen = set()
for row in range(max(y, 0), min(y + h, height)):
    part = pixels[row * line + 4 * max(x, 0):row * line + 4 * min(x + w, width)]
    seen.update(part[i:i + 3] for i in range(0, len(part), 4 * 7))
if png:
    rows = bytearray()
    for r in range(height):
        bgrx = pixels[r * line:r * line + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
        rows += b"\0" + rgb
    chunk = lambda kind, body: struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    open(png[0], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                             + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
print(len(seen))
PY
}

# Waits for the build and the main window (the build is most of it: an hour at most), then for
# the window to draw its page (two minutes at most once it is mapped).
drawn=
mapped_at=
deadline=$((SECONDS + 3600))
while kill -0 "$inside" 2>/dev/null && ((SECONDS < deadline)); do
  sleep 2
  win=$(xdotool search --onlyvisible --class Brindlemark 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] || continue
  mapped_at=${mapped_at:-$SECONDS}
  geometry=$(xwininfo -id "$win")
  gx=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
  gy=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
  gw=$(sed -n 's/^ *Width: *//p' <<<"$geometry")
  gh=$(sed -n 's/^ *Height: *//p' <<<"$geometry")
  colours=$(count_colours "$gx" "$gy" "$gw" "$gh")
  if ((colours >= 64)); then
    sleep 3 # the page settles; the picture kept is the settled one
    colours=$(count_colours "$gx" "$gy" "$gw" "$gh" "$target.start-screen.png")
    echo "the main window (${gw}x${gh}) shows $colours colours after $(elapsed $((SECONDS - mapped_at))) on screen; picture: $target.start-screen.png"
    drawn=1
    touch "$drawn_flag"
    break
  fi
  if ((SECONDS - mapped_at > 120)); then
    count_colours "$gx" "$gy" "$gw" "$gh" "$target.start-screen.png" >/dev/null
    echo "the main window stayed blank for two minutes ($colours colours); picture: $target.start-screen.png" >&2
    break
  fi
done
[ -n "$drawn" ] || touch "$drawn_flag"
rc=0
wait "$inside" || rc=$?
took "start command (scripts/start.sh: dependencies, build, the window drawn)" $((SECONDS - start))
end_desktop
xvfb=
bus=
[ -n "$drawn" ] || { echo "FAILED: the application did not draw its window" >&2; exit 1; }
[ "$rc" -eq 0 ] || { echo "FAILED: the start command ended with $rc" >&2; exit 1; }

start=$SECONDS
rc=0
enter own "cd /root/bml && scripts/test.sh" || rc=$?
took "test command (scripts/test.sh)" $((SECONDS - start))
[ "$rc" -eq 0 ] || { echo "FAILED: the test command ended with $rc" >&2; exit 1; }
echo "PASSED: both commands on a bare Debian 12"
