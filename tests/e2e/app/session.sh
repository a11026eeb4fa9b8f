#!/bin/sh
# Runs a command on an X server and a D-Bus session bus of its own, with its own runtime
# folder: the accessibility bus puts its socket there, and without one of its own every
# session on the machine would share (and remove) the same socket in the home folder.
# Xvfb picks a free display itself and reports it (xvfb-run -a races other servers).
set -eu
runtime=$(mktemp -d)
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi; rm -rf "$runtime"' EXIT
mkfifo "$runtime/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$runtime/display" 2>"$runtime/xvfb.log" &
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
