#!/bin/sh
# scripts/run as a person uses it, on the virtual display this test is given (ui-test-env-display)
# under a window manager: --two opens two windows, titled apart and side by side, and prints
# invitation codes in the onboarding field's form; a second run keeps the server's state, its
# port and its codes; --fresh starts over. The windows are ended as a person's logout ends them
# (SIGTERM), which ends the run and lets the server write its state.
#   run_script_test.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/norvalet-run-test.XXXXXX")
run_pid=
wm_pid=
cleanup() {
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    for child in $(cat /proc/"$run_pid"/task/*/children 2>/dev/null); do kill -KILL "$child"; done
    kill -KILL "$run_pid"
  fi
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() {
  echo "run_script_test: $*" >&2
  [ -e "$work/run.out" ] && sed 's/^/  run: /' "$work/run.out" >&2
  exit 1
}

openbox >/dev/null 2>&1 &
wm_pid=$!

. "$(dirname "$0")/wait_for.sh"

# The X windows titled "Norvalet — <name>", one line each: name x y width height.
windows() {
  for id in $(xdotool search --onlyvisible --name '^Norvalet — ' 2>/dev/null); do
    name=$(xdotool getwindowname "$id")
    eval "$(xdotool getwindowgeometry --shell "$id")"
    echo "${name#Norvalet — } $X $Y $WIDTH $HEIGHT"
  done | sort
}

start_run() {
  (
    cd "$source_dir"
    exec env NORVALET_RUN_DIR="$work/run" NORVALET_RUN_NO_BUILD=1 scripts/run "$@" \
      >"$work/run.out" 2>&1
  ) &
  run_pid=$!
}

# Ends the run's windows; the run then ends and stops its server.
end_run() {
  for child in $(cat /proc/"$run_pid"/task/*/children 2>/dev/null); do
    [ "$(basename "$(readlink /proc/"$child"/exe)")" = norvalet ] && kill -TERM "$child"
  done
  status=0
  wait "$run_pid" || status=$?
  run_pid=
  [ "$status" = 0 ] || fail "the run ended with $status"
}

start_run --two
wait_for '[ "$(windows | wc -l)" = 2 ]' || fail "two titled windows did not open: $(windows)"
# default x y w h / account2 x y w h: the second stands right of the first, level with it.
set -- $(windows)
[ "$1" = account2 ] && [ "$6" = default ] || fail "titles: $(windows)"
[ "$2" -ge $(($7 + $9)) ] || fail "the second window is not beside the first: $(windows)"
[ "$3" = "$8" ] || fail "the windows are not level: $(windows)"
codes=$(sed -n 's/.*invitation code \(.*\)$/\1/p' "$work/run.out")
[ "$(echo "$codes" | wc -l)" = 2 ] || fail "no two codes printed"
for code in $codes; do
  echo "$code" | grep -Eq '^[A-Z0-9]{5}(-[A-Z0-9]{5}){3}$' || fail "code $code is not in the field's form"
done
url=$(sed -n 's/.*server \(https:[^,]*\),.*/\1/p' "$work/run.out" | head -n 1)
end_run
[ -s "$work/run/server/server-state.json" ] || fail "the server kept no state"

# The next run: the same server address, the same codes, the accounts' folders still there.
start_run
wait_for 'grep -q "invitation code" "$work/run.out"' || fail "the second run printed nothing"
wait_for '[ "$(windows | wc -l)" = 1 ]' || fail "the second run opened no window"
grep -q "server $url," "$work/run.out" || fail "the server moved away from $url"
first=$(echo "$codes" | head -n 1)
grep -q "invitation code $first" "$work/run.out" || fail "the codes changed"
end_run

# An account registered in a run keeps its key files: a later run names no code for it.
mkdir -p "$work/run/data/instances/default/keys"
: >"$work/run/data/instances/default/keys/identity.sig.bin"
start_run
wait_for 'grep -q "Window 1 (default)" "$work/run.out"' || fail "the third run printed nothing"
grep -q "Window 1 (default): server $url, account registered earlier" "$work/run.out" ||
  fail "the registered account's line"
grep -q "invitation code" "$work/run.out" && fail "a code was printed for a registered account"
wait_for '[ "$(windows | wc -l)" = 1 ]' || fail "the third run opened no window"
end_run

# --fresh forgets it all.
start_run --fresh
wait_for '[ "$(windows | wc -l)" = 1 ]' || fail "the fresh run opened no window"
grep -q "invitation code $first" "$work/run.out" && fail "--fresh kept the old codes"
end_run
echo "run_script_test: two windows side by side, kept between runs, forgotten with --fresh"
