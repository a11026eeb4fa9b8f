#!/bin/sh
# Runs a command the way every e2e test runs: on an X server, a D-Bus session bus and a
# runtime folder of its own. The accessibility bus (started on demand through the session
# bus) puts its socket in the runtime folder; without one of its own, every session on the
# machine would share (and remove) the same socket in the home folder.
# Xvfb picks a free display itself and reports it (xvfb-run -a races other servers).
#
#     session.sh [--screen WIDTHxHEIGHTxDEPTH] COMMAND [ARGUMENT...]
set -eu
screen=1920x1080x24
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
runtime=$(mktemp -d)
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi; rm -rf "$runtime"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkfifo "$runtime/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$runtime/display" 2>"$runtime/xvfb.log" &
xvfb=$!
display=
read -r display <"$runtime/display" || true
if [ -z "$display" ]; then
  cat "$runtime/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
status=0
DISPLAY=":$display" XDG_RUNTIME_DIR=$runtime dbus-run-session -- "$@" || status=$?
exit "$status"
