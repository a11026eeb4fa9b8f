#!/bin/sh
# Runs a command on an X server and a D-Bus session bus of its own, with its own runtime
# folder: the accessibility bus puts its socket there, and without one of its own every
# session on the machine would share (and remove) the same socket in the home folder.
set -eu
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
