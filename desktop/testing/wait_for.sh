# Sourced by the desktop program's shell tests.
# wait_for CONDITION [TENTHS]: waits up to TENTHS tenths of a second (600: 60 s) for a condition
# (a shell command), polling every 0.1 s.
wait_for() {
  for _ in $(seq "${2:-600}"); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}
