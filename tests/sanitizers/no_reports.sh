#!/bin/sh
# Runs a test command and fails it when a sanitizer wrote a report into the folder
# VANTLE_SANITIZER_LOGS (log_path in ASAN_OPTIONS points there; g++'s UBSan runtime keeps to
# stderr). The harnesses mostly end the program with a signal and read neither its exit code
# nor its stderr, so the report files are what tells.
set -u
logs=${VANTLE_SANITIZER_LOGS:?VANTLE_SANITIZER_LOGS is not set}
rm -rf "$logs"
mkdir -p "$logs"
status=0
"$@" || status=$?
found=0
for report in "$logs"/*; do
  [ -f "$report" ] || continue
  found=1
  echo "==== sanitizer report $report" >&2
  cat "$report" >&2
done
if [ "$found" -ne 0 ]; then
  echo "the program under test wrote sanitizer reports" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
