# SPDX-License-Identifier: GPL-2.0-or-later
# The two helpers every demonstration prints with, sourced by each demo.sh:
# say for the explanations, show for the commands.

# Prints comment lines after an empty line; the command that follows them
# comes straight after.
said=0
say() {
  echo
  printf '# %s\n' "$@"
  said=1
}

# Prints a command line as it can be typed and runs it, both output streams
# in the order a terminal shows them (standard output line-buffered, as on a
# terminal, also when the demonstration's output goes to a file). A failing
# command is part of the show, and each says why first: its exit status is
# printed, kept in $status, and the demonstration goes on.
show() {
  [ "$said" = 1 ] || echo
  said=0
  printf '$ %s\n' "$1"
  status=0
  stdbuf -oL sh -c "$1" 2>&1 || status=$?
  [ "$status" = 0 ] || printf '(exit status %s)\n' "$status"
  return 0
}
