#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows dirweigh at work on a small tree made here: the estimate line, the
# table, the counters, an external log and, as root, the German messages.
# Needs BIN (the built programs).
set -eu
: "${BIN:?BIN must name the directory of the built programs}"
. "$(dirname "$0")/../scripts/demo-show.sh"
demo=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/dirweigh-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT INT TERM
cd "$demo"
PATH=$BIN:$PATH

# A small project tree: sources, a sparse image, links, a FIFO, a hard link.
mkdir -p tree/src/lib tree/doc tree/empty
i=0
while [ "$i" -lt 40 ]; do
  head -c $((i * 250)) /dev/zero >"tree/src/file$i.c"
  i=$((i + 1))
done
head -c 100000 /dev/zero >tree/doc/manual.pdf
truncate -s 64M tree/disk.img
ln -s ../doc/manual.pdf tree/src/manual
ln -s "$(printf '%080d' 0)" tree/src/long-link
ln tree/doc/manual.pdf tree/doc/hardlink.pdf
mkfifo tree/fifo
say "A tree made here: $(find tree | wc -l) entries (sources, a sparse 64 MiB image, links," \
  "a FIFO, a hard link), $(du -sk tree | cut -f1) KiB on disk."

show 'dirweigh tree'
show 'dirweigh -v tree tree/src tree/empty'
show 'dirweigh -d tree'
say "Sizes take a lowercase k, m or g (x1024, x1024 x 1024, ...): 1k blocks," \
  "an external log of 10 MiB."
show 'dirweigh -b 1k -e 10m tree'
say 'An uppercase K is no multiplier: "4K" does not read as a size, so the' \
  "block size counts as 0 and is refused, followed by the usage text."
show 'dirweigh -b 4K tree'
say 'A log size has to read as one: "10M" is refused, naming the value, rather' \
  "than taken as a log of no size at all."
show 'dirweigh -e 10M tree'

# The German catalogue of this build, put over /usr/share/locale in a private
# mount namespace that ends with the command, under a locale made here.
catalogue=$BIN/../locale/de/LC_MESSAGES/dorsil.mo
if [ "$(id -u)" != 0 ]; then
  say "The German messages are skipped: the private mount namespace needs root."
elif [ ! -f "$catalogue" ]; then
  say "The German messages are skipped: $catalogue was not built."
else
  mkdir -p locale/de/LC_MESSAGES
  cp "$catalogue" locale/de/LC_MESSAGES/
  localedef -i de_DE -f UTF-8 "$demo/de_DE.UTF-8" 2>/dev/null || true
  say "The German messages: the catalogue of this build put in place of" \
    "/usr/share/locale, under a de_DE.UTF-8 locale made with localedef."
  printf '$ LC_ALL=de_DE.UTF-8 dirweigh -e 10m tree\n'
  LOCPATH=$demo LC_ALL=de_DE.UTF-8 unshare --mount --propagation private sh -c \
    'mount --bind "$1" /usr/share/locale && shift && exec "$@"' sh "$demo/locale" \
    dirweigh -e 10m tree 2>&1
fi
