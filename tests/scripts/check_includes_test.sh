#!/usr/bin/env bash
# The include check passes this repository's sources and fails each kind of upward arrow in a
# small tree of its own.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-includes.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$script" >/dev/null

fail=0
expect() {  # expect <pass|fail> <description> <file> <include>...
  local want=$1 what=$2 file=$3
  shift 3
  rm -rf "$tmp/src" && mkdir -p "$tmp/src/base" "$tmp/src/util"
  echo '#include "base/a.h"' >"$tmp/src/util/ok.cpp"
  mkdir -p "$tmp/src/$(dirname "$file")"
  : >"$tmp/src/$file"
  for inc in "$@"; do printf '#include "%s"\n' "$inc" >>"$tmp/src/$file"; done
  local got=pass out
  out=$("$script" "$tmp/src" 2>&1) || got=fail
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what: expected $want, got $got"
    echo "$out"
    fail=1
  fi
}

expect pass "downward arrows" commands/x.cpp base/a.h util/b.h state/app_state.h commands/y.h
expect pass "the top includes every room" app/x.cpp shell/s.h commands/c.h config/i.h
expect pass "speech-to-text sits below the commands" commands/x.cpp stt/local_stt_server.h
expect pass "speech-to-text sits above the state" stt/x.cpp state/app_state.h service/download.h
expect pass "src/main.cpp is above every room" main.cpp app/run.h
expect fail "util includes store" util/x.cpp base/a.h store/database.h
expect fail "service includes state" service/x.cpp state/app_state.h
expect fail "service includes shell" service/x.cpp shell/app_handle.h
expect fail "store includes service" store/x.cpp service/http_client.h
expect fail "shell includes state" shell/x.cpp state/app_state.h
expect fail "speech-to-text includes audio" stt/x.cpp audio/session.h
expect fail "platform includes config" platform/x.cpp config/app_identity.h
expect fail "an unknown room" newroom/x.cpp base/a.h
expect fail "an include naming no room" util/x.cpp local.h
expect pass "a clean tree" util/x.cpp base/a.h
printf '  #  include   "store/x.h"\n' >>"$tmp/src/util/x.cpp"
if "$script" "$tmp/src" >/dev/null 2>&1; then
  echo "FAIL: an indented directive with spaces went unseen"
  fail=1
fi
exit $fail
