#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows jotrun at work: a command's output on the console and in a log, a
# skipped section, and a deferred save into a directory that appears later.
set -eu
: "${BIN:?BIN must name the directory of the built programs}"
. "$(dirname "$0")/../scripts/demo-show.sh"
PATH=$BIN:$PATH
export PATH
here=$(pwd)

# The background saver of the last step is detached; find it by its working
# directory and the log path on its command line, and end it if the demo
# stops early. Processes come and go while /proc is read: the braces put the
# redirection of a vanished process's cmdline under 2>/dev/null too, so the
# shell's own "cannot open" message is silenced with it.
stop_savers() {
  for dir in /proc/[0-9]*; do
    [ "$(readlink "$dir/cwd" 2>/dev/null)" = "$here" ] || continue
    if { tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null | grep -q "later/run.log"; then
      kill "${dir#/proc/}" 2>/dev/null || true
    fi
  done
}
trap 'stop_savers; rm -rf "$here/later" "$here/run.log" "$here/skip.log" "$here/small.log"' EXIT INT TERM

say "A command whose output goes to the console and, framed, into run.log." \
  "The command ends with status 3: jotrun says so and ends with it too."
show "jotrun run.log sh -c 'echo \"hello from the command\"; echo \"a warning\" >&2; exit 3'"
show 'cat run.log'

say "With -s, text between the bytes 0x01 and 0x02 is shown but not logged:"
show "jotrun -s skip.log printf 'user: admin\\001 password: secret\\002\\n'"
show 'cat skip.log'

say "A log that cannot be written to its end (here for a file-size limit, ulimit -f)" \
  "is told once; the console still gets everything, to the status line."
show "ulimit -f 1; jotrun small.log sh -c 'seq 1 2000; exit 5' | tail -n 3"
show 'wc -c small.log'

say "Deferred save: the log's directory does not exist yet, so jotrun keeps the" \
  "log in memory, leaves a background process to save it, and returns at once."
show "jotrun -v later/run.log echo 'saved later'"
show 'ls -d later 2>/dev/null || echo "no folder later yet"'

say "Now the directory appears, and within a second or so the log is in it:"
show 'mkdir later'
tries=0
until [ -s later/run.log ] && tail -n 1 later/run.log | grep -q -- '----------------'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 50 ]; then
    echo "the background process did not save the log within 5 seconds" >&2
    exit 1
  fi
  sleep 0.1
done
show 'cat later/run.log'
