#!/bin/sh
# The real norvalet on the virtual display this test is given (ui-test-env-display), under a
# window manager, driven as a person drives it:
# - without a tray, closing the window ends the program with exit code 0;
# - with an XEmbed tray (trayer), closing it hides it to the tray, a click on the tray icon
#   brings it back, and the tray menu's "退出" ends the program and its core with exit code 0.
# Pictures of the hidden window's tray and of the open menu go to SCREENSHOTS.
#   tray_program_test.sh PROGRAM_DIR SCREENSHOTS
set -eu
bin=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/norvalet-tray-test.XXXXXX")
pids=
cleanup() {
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() {
  echo "tray_program_test: $*" >&2
  [ -s "$work/openbox.out" ] && sed 's/^/  openbox: /' "$work/openbox.out" >&2
  [ -e "$work/norvalet.out" ] && sed 's/^/  norvalet: /' "$work/norvalet.out" >&2
  exit 1
}
. "$(dirname "$0")/wait_for.sh"
visible_window() { xdotool search --onlyvisible --name '^Norvalet' 2>/dev/null | head -1; }
cores_of() { for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do echo "$c"; done; }

openbox >"$work/openbox.out" 2>&1 &
wm=$!
pids="$pids $wm"
# A window mapped while the window manager still starts up may never be shown. Its output shows
# should it end or not come up.
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
wait_for 'wm_up || ! kill -0 $wm 2>/dev/null'
wm_up || fail "openbox did not start$(kill -0 $wm 2>/dev/null || echo ': it ended')"

start_norvalet() {
  NORVALET_DATA_DIR="$work/data-$1" "$bin/norvalet" >"$work/norvalet.out" 2>&1 &
  app=$!
  wait_for '[ -n "$(visible_window)" ]' || fail "$1: no window"
  win=$(visible_window)
  wait_for '[ -n "$(cores_of $app)" ]' || fail "$1: no core"
  core=$(cores_of "$app" | head -1)
}
# Presses alt+F4 on the window as a person does, and again should the window still show ten
# seconds later: a key that arrives while openbox may still be setting up its key bindings can
# reach no one, and a person would press it once more.
close_window() {
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$win" key alt+F4 2>/dev/null || true
    wait_for '[ -z "$(visible_window)" ] || ! kill -0 $app 2>/dev/null' 100 && return 0
  done
  fail "$1: alt+F4 did not close the window"
}
ended_with_zero() {
  wait_for '! kill -0 $app 2>/dev/null' || fail "$1: the program did not end"
  set +e
  wait "$app"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "$1: exit code $rc"
  ! kill -0 "$core" 2>/dev/null || fail "$1: the core outlived the program"
}

# Without a tray the close goes through.
start_norvalet no-tray
close_window no-tray
ended_with_zero no-tray

# With a tray.
trayer --edge top --align right --widthtype request --height 32 --transparent false \
  --tint 0x303030 >/dev/null 2>&1 &
pids="$pids $!"
wait_for 'xdotool search --class trayer >/dev/null 2>&1' || fail "trayer did not start"
start_norvalet tray
close_window tray
wait_for '[ -z "$(visible_window)" ]' || fail "the close did not hide the window"
kill -0 "$app" || fail "the close ended the program"
import -window root "$shots/tray-hidden.png"

# The icon is the tray's only one; its middle is the tray's middle.
tray=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
x=$((X + WIDTH / 2))
y=$((Y + HEIGHT / 2))
xdotool mousemove --sync "$x" "$y" click 1
wait_for '[ -n "$(visible_window)" ]' || fail "a click on the tray icon at $x,$y did not bring the window back"

xdotool mousemove --sync "$x" "$y" click 3
wait_for 'xdotool search --onlyvisible --class norvalet 2>/dev/null | grep -vx "$(visible_window)" >/dev/null' ||
  fail "no tray menu"
import -window root "$shots/tray-menu.png"
xdotool key Down Down Return
ended_with_zero tray
echo "tray_program_test: ok"
