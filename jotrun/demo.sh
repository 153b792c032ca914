#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows jotrun at work: a command's output on the console and in a log, a
# skipped section, and a deferred save into a directory that appears later.
set -eu
jotrun=$BIN/jotrun
here=$(pwd)

# The background saver of the last step is detached; find it by the unique
# log path on its command line and end it if the demo stops early. Processes
# come and go while /proc is read: the braces put the redirection of a
# vanished process's cmdline under 2>/dev/null too, so the shell's own
# "cannot open" message is silenced with it.
stop_savers() {
  for dir in /proc/[0-9]*; do
    if { tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null | grep -q "$here/later/run.log"; then
      kill "${dir#/proc/}" 2>/dev/null || true
    fi
  done
}
trap 'stop_savers; rm -rf "$here/later" "$here/run.log" "$here/skip.log"' EXIT INT TERM

show() {
  printf '\n$ %s\n' "$*"
  "$@" || printf '(exit status %s)\n' "$?"
}

echo "# A command whose output goes to the console and, framed, into run.log:"
show "$jotrun" run.log sh -c 'echo "hello from the command"; echo "a warning" >&2; exit 3'
show cat run.log

echo
echo "# With -s, text between the bytes 0x01 and 0x02 is shown but not logged:"
show "$jotrun" -s skip.log sh -c "printf 'user: admin\\001 password: secret\\002\\n'"
printf '\n$ cat skip.log   (the log has no password)\n'
cat skip.log

echo
echo "# Deferred save: the log's directory does not exist yet."
show "$jotrun" -v "$here/later/run.log" sh -c 'echo "saved later"'
show ls later 2>&1
echo "# ... the foreground has exited; now the directory appears:"
show mkdir later
tries=0
until [ -s later/run.log ] && tail -n 1 later/run.log | grep -q -- '----------------'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 50 ]; then
    echo "the background process did not save the log within 5 seconds" >&2
    exit 1
  fi
  sleep 0.1
done
echo "# The background process wrote it within $((tries / 10)).$((tries % 10)) s:"
show cat later/run.log
