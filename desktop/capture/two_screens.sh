#!/bin/sh
# Runs one test program on a virtual X display 2304 pixels wide that the test splits into two
# monitors (1280 and 1024 wide, as RandR reports a desktop of two screens) before it starts
# openbox to manage the windows, in a private 0700 runtime folder. NORVALET_TEST_SCREEN and
# NORVALET_TEST_SPLIT_MONITORS, when set, give another display and split.
dir=$(mktemp -d "${TMPDIR:-/tmp}/norvalet-ui-test.XXXXXX") || exit 1
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT INT TERM
XDG_RUNTIME_DIR=$dir QT_QPA_PLATFORM=xcb
NORVALET_TEST_SPLIT_MONITORS=${NORVALET_TEST_SPLIT_MONITORS:-1280} NORVALET_TEST_WINDOW_MANAGER=openbox
export XDG_RUNTIME_DIR QT_QPA_PLATFORM NORVALET_TEST_SPLIT_MONITORS NORVALET_TEST_WINDOW_MANAGER
"$(dirname "$0")/../../testing/ui/with-virtual-display" "$dir" "${NORVALET_TEST_SCREEN:-2304x800x24}" "$@"
