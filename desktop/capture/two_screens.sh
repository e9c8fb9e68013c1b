#!/bin/sh
# Runs one test program on a virtual X display 2304 pixels wide that the test splits into two
# monitors (1280 and 1024 wide, as RandR reports a desktop of two screens), with openbox managing
# the windows, in a private 0700 runtime folder.
dir=$(mktemp -d "${TMPDIR:-/tmp}/norvalet-ui-test.XXXXXX") || exit 1
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
XDG_RUNTIME_DIR=$dir QT_QPA_PLATFORM=xcb NORVALET_TEST_SPLIT_MONITORS=1280
export XDG_RUNTIME_DIR QT_QPA_PLATFORM NORVALET_TEST_SPLIT_MONITORS
exec xvfb-run -a -s "-screen 0 2304x800x24" \
  sh -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
      tries=$((tries + 1))
      [ "$tries" -gt 200 ] && { echo "openbox did not start" >&2; kill "$wm"; exit 1; }
      sleep 0.05
    done
    "$@"
    status=$?
    kill "$wm"
    exit "$status"
  ' sh "$@"
