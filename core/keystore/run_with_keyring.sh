#!/bin/sh
# Runs a test program against a private, unlocked GNOME Keyring on a private session bus, in a
# throw-away home so that nothing reaches the keyring of the user running the tests.
# Exit status 77 tells CTest the test was skipped.
set -u

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "[  SKIPPED ] $tool is not installed, so no keyring can be started"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/keystore-keyring-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 0700 "$scratch/home" "$scratch/run"

HOME="$scratch/home" \
XDG_DATA_HOME="$scratch/home/.local/share" \
XDG_CONFIG_HOME="$scratch/home/.config" \
XDG_CACHE_HOME="$scratch/home/.cache" \
XDG_RUNTIME_DIR="$scratch/run" \
NORVALET_TEST_KEYRING=1 \
  dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
