#!/usr/bin/env bash
# Runs a command detached from its caller's descriptors: standard input, output and error on
# /dev/null and no other descriptor open. The prefix's wine server and its system processes
# (services, devices, the desktop) outlive the program that made them start, and whatever
# they inherit stays open as long as they run: a pipe of the caller's would not see its end
# (ctest, or `run-console.sh | tee log`, would wait minutes for the server to exit), and a
# lock held by the caller would stay held.
# Usage: wine-detached.sh COMMAND [ARGS...]
exec </dev/null >/dev/null 2>&1
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ]; then eval "exec $fd>&-"; fi
done
exec "$@"
