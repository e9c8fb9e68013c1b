#!/bin/sh
# Installs the build into a temporary prefix and starts the product from there: bin/norvalet
# leads to the desktop program, which loads its interface library and starts its core from the
# installed folder (never from the build tree), offscreen, and ends with both on SIGTERM; the
# installed recognition program reads a line of digits with its installed models.
#   install_starts.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/norvalet-install.XXXXXX")
program_pid=
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then kill -KILL "$program_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() {
  echo "install_starts: $*" >&2
  exit 1
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

folder=$prefix/lib/norvalet
for file in bin/norvalet lib/norvalet/norvalet lib/norvalet/libnorvalet-app.so \
    lib/norvalet/libnorvalet-engine.so lib/norvalet/norvalet-core \
    lib/norvalet/norvalet-recognition lib/norvalet/libtavix.so \
    lib/norvalet/data/recognition/ocr-det.onnx lib/norvalet/data/recognition/ocr-rec.onnx \
    lib/norvalet/data/recognition/ocr-dict.txt share/applications/com.ostrand.norvalet.desktop \
    share/metainfo/com.ostrand.norvalet.metainfo.xml; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
grep -q '^Exec=norvalet' "$prefix/share/applications/com.ostrand.norvalet.desktop" ||
  fail "the desktop file does not start norvalet"
grep -q '<binary>norvalet</binary>' "$prefix/share/metainfo/com.ostrand.norvalet.metainfo.xml" ||
  fail "the metainfo does not name the norvalet program"

# Nothing installed looks into the build tree for its libraries, and nothing is missing.
for file in norvalet libnorvalet-app.so libnorvalet-engine.so norvalet-core norvalet-recognition \
    libtavix.so; do
  if readelf -d "$folder/$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$file still looks into the build tree"
  fi
  if env -u LD_LIBRARY_PATH ldd "$folder/$file" | grep -q 'not found'; then
    fail "$file misses a library: $(ldd "$folder/$file" | grep 'not found')"
  fi
done

# The recognition program finds its models beside itself.
digits=$(cd "$work" && env -u LD_LIBRARY_PATH "$folder/norvalet-recognition" \
  --image "$source_dir/recognizer/testdata/digits_line.png") || fail "recognition failed: $?"
expected=$(cat "$source_dir/recognizer/testdata/digits_line.txt")
[ "$digits" = "$expected" ] || fail "recognition read \"$digits\", not \"$expected\""

# The program, started through bin/ from another folder with a home of its own and no hints.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
(
  cd /
  exec env -u NORVALET_CORE_BIN -u NORVALET_INSTANCE -u NORVALET_SERVER -u LD_LIBRARY_PATH \
    -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/share" \
    XDG_RUNTIME_DIR="$work/runtime" NORVALET_DATA_DIR="$work/data" QT_QPA_PLATFORM=offscreen \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$prefix/bin/norvalet" \
    >"$work/program.log" 2>&1
) &
program_pid=$!

# Its core: a child of the program, run from the installed folder. Waits are for the fact,
# bounded at 60 s.
core=
for _ in $(seq 600); do
  for child in $(cat /proc/"$program_pid"/task/*/children 2>/dev/null); do
    if [ "$(readlink /proc/"$child"/exe 2>/dev/null)" = "$folder/norvalet-core" ]; then
      core=$child
    fi
  done
  [ -n "$core" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$core" ] || fail "no installed core started; the program said: $(cat "$work/program.log")"
[ "$(readlink /proc/"$program_pid"/exe)" = "$folder/norvalet" ] || fail "another program ran"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" = 0 ] || fail "the program exited with $status: $(cat "$work/program.log")"
for _ in $(seq 600); do
  kill -0 "$core" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$core" 2>/dev/null; then fail "the core lives on after the program"; fi
echo "install_starts: the installed tree starts and ends"
