#!/bin/sh
# Runs the Secret Service tests against a private gnome-keyring on a private session bus; its
# unlock prompts go to the tests' stand-in prompter, which knows the password.
# Usage: run_secret_service_test.sh <path to bml_tests>
set -eu
bin=${1:?usage: run_secret_service_test.sh <bml_tests>}

# The keyring daemon keeps its files and sockets here, never in the user's own keyring.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 0700 "$home/runtime"

HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime \
  dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    BML_REQUIRE_SECRET_SERVICE=1 BML_TEST_KEYRING_PASSWORD=pw "$0" --gtest_filter="SecretService*"
  ' "$bin"
