# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for the nine programs of the Plinvo toolbox. The same file
# is installed once under each program's name, so whichever name bash looks
# up first defines all nine. It needs nothing but bash itself: compgen for
# words and file names, /sys/class/net for bridges, /dev/disk/by-label and
# /dev/disk/by-uuid for LABEL= and UUID= tags.

# Replies with the words of $1 that start with $2 (split at blanks, whatever
# IFS the caller has set).
_plinvo_words() {
  local IFS=$' \t\n'
  COMPREPLY+=($(compgen -W "$1" -- "$2"))
}

# Replies with the file names that start with $1, marked as file names so
# that bash adds a slash to directories and quotes what needs quoting.
_plinvo_files() {
  local IFS=$'\n'
  COMPREPLY+=($(compgen -f -- "$1"))
  compopt -o filenames 2>/dev/null
}

# Replies with the directories that start with $1.
_plinvo_dirs() {
  local IFS=$'\n'
  COMPREPLY+=($(compgen -d -- "$1"))
  compopt -o filenames 2>/dev/null
}

# Replies with the files ending in $2 and the directories that start with
# $1; when there are none, with every file that starts with $1.
_plinvo_files_ending() {
  local IFS=$'\n'
  COMPREPLY+=($(compgen -f -X "!*$2" -- "$1") $(compgen -d -- "$1"))
  [ ${#COMPREPLY[@]} -gt 0 ] || COMPREPLY+=($(compgen -f -- "$1"))
  compopt -o filenames 2>/dev/null
}

# Replies with block devices and image files: under /dev only block devices
# (and directories to go on with), elsewhere any file.
_plinvo_devices() {
  local IFS=$'\n' name
  case $1 in
    /dev/*)
      for name in $(compgen -f -- "$1"); do
        [ -b "$name" ] || [ -d "$name" ] && COMPREPLY+=("$name")
      done
      compopt -o filenames 2>/dev/null
      ;;
    *) _plinvo_files "$1" ;;
  esac
}

# For words of the form NAME=VALUE: sets _plinvo_key to NAME= and
# _plinvo_value to what is typed after it, and returns 0; returns 1 for any
# other word. Bash splits such a word at the "=" (it is in COMP_WORDBREAKS),
# so the reply is the value alone; where it does not split, the reply must
# repeat NAME=, which _plinvo_prefix then holds.
_plinvo_key_value() {
  local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]}
  _plinvo_prefix=
  if [ "$cur" = "=" ] && [ "$cword" -ge 2 ]; then
    _plinvo_key=${COMP_WORDS[cword - 1]}= _plinvo_value=
  elif [ "$cword" -ge 3 ] && [ "${COMP_WORDS[cword - 1]}" = "=" ]; then
    _plinvo_key=${COMP_WORDS[cword - 2]}= _plinvo_value=$cur
  elif [[ $cur == ?*=* ]]; then
    _plinvo_key=${cur%%=*}= _plinvo_value=${cur#*=} _plinvo_prefix=${cur%%=*}=
  else
    return 1
  fi
}

# Replies with $_plinvo_prefix followed by each line of $1 that starts with
# $_plinvo_value.
_plinvo_values() {
  local IFS=$'\n' word
  for word in $(compgen -W "$1" -- "$_plinvo_value"); do
    COMPREPLY+=("$_plinvo_prefix$word")
  done
}

# Marks the reply as unfinished when it is a single NAME= word: no space
# follows it, and it is not quoted as a file name would be ("LABEL\=").
_plinvo_no_space_after_equals() {
  [ ${#COMPREPLY[@]} -eq 1 ] && [[ ${COMPREPLY[0]} == *= ]] &&
    compopt -o nospace +o filenames 2>/dev/null
  return 0
}

# sigfeed -f fingerprints [-d] (getopt "f:dh"; operands are ignored)
_plinvo_sigfeed() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -f) _plinvo_files "$cur" ;;
    *) _plinvo_words "-d -f -h" "$cur" ;;
  esac
}

# tapgate [--use-vnet] --br=bridge --fd=unixfd (three argument forms, any
# order); the bridges are the interfaces with a bridge/ folder in sysfs.
_plinvo_tapgate() {
  local cur=${COMP_WORDS[COMP_CWORD]} bridges= dir
  COMPREPLY=()
  if _plinvo_key_value; then
    [ "$_plinvo_key" = --br= ] || return 0
    for dir in /sys/class/net/*/bridge; do
      [ -d "$dir" ] || continue
      dir=${dir%/bridge}
      bridges+="${dir##*/}"$'\n'
    done
    _plinvo_values "$bridges"
    return 0
  fi
  _plinvo_words "--use-vnet --br= --fd=" "$cur"
  _plinvo_no_space_after_equals
}

# gapscan [-c chunksize in kb] [-h] device_name (getopt "c:h")
_plinvo_gapscan() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -c) return 0 ;;  # a number of KB
  esac
  case $cur in
    -*) _plinvo_words "-c -h" "$cur" ;;
    *) _plinvo_devices "$cur" ;;
  esac
}

# dirweigh [opts] directory [directory ...] (getopt "b:hdve:i:V"); -b takes
# a block size, shown with the usual powers of two, -i and -e a log size.
_plinvo_dirweigh() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -b) _plinvo_words "1k 2k 4k 8k 16k 32k 64k" "$cur"; return 0 ;;
    -i|-e) return 0 ;;
  esac
  case $cur in
    -*) _plinvo_words "-b -d -e -h -i -v -V" "$cur" ;;
    *) _plinvo_dirs "$cur" ;;
  esac
}

# bootpeek -r device (getopt "rv"); the device is a path, an image file or a
# LABEL= or UUID= tag.
_plinvo_bootpeek() {
  local cur=${COMP_WORDS[COMP_CWORD]} tags= link
  COMPREPLY=()
  if _plinvo_key_value; then
    case $_plinvo_key in
      LABEL=) link=/dev/disk/by-label ;;
      UUID=) link=/dev/disk/by-uuid ;;
      *) return 0 ;;
    esac
    for link in "$link"/*; do
      [ -e "$link" ] && tags+="${link##*/}"$'\n'
    done
    _plinvo_values "$tags"
    return 0
  fi
  case $cur in
    -*) _plinvo_words "-r -v" "$cur" ;;
    *)
      _plinvo_words "LABEL= UUID=" "$cur"
      _plinvo_devices "$cur"
      _plinvo_no_space_after_equals
      ;;
  esac
}

# jotrun [-asv] logfile program [argument ...] | jotrun [-asv] logfile -
# (getopt "+asv": options end at the log file; the rest is the command's).
_plinvo_jotrun() {
  local cur=${COMP_WORDS[COMP_CWORD]} i operands=0 IFS=$'\n'
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    [ $operands -eq 0 ] && [[ ${COMP_WORDS[i]} == -?* ]] && continue
    operands=$((operands + 1))
  done
  case $operands in
    0)
      case $cur in
        -*) _plinvo_words "-a -s -v" "$cur" ;;
        *) _plinvo_files "$cur" ;;
      esac
      ;;
    1) COMPREPLY+=($(compgen -c -- "$cur") $(compgen -W "-" -- "$cur")) ;;
    *) _plinvo_files "$cur" ;;
  esac
}

# thawcat and thawold [OPTION]... [FILE]... (getopt_long "cdkM:hqQV"; options
# and files mix until "--"). Files of the program's own format come first.
_plinvo_thaw() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i
  local suffix=.xz
  [ "${COMP_WORDS[0]##*/}" = thawold ] && suffix=.lzma
  COMPREPLY=()
  [ "$prev" = -M ] && return 0  # a memory limit (refused, but it takes one)
  for ((i = 1; i < COMP_CWORD; i++)); do
    [ "${COMP_WORDS[i]}" = -- ] && { _plinvo_files_ending "$cur" "$suffix"; return 0; }
  done
  case $cur in
    -?*|-)
      _plinvo_words "-c -d -k -M -h -q -Q -V --stdout --to-stdout --decompress
        --uncompress --keep --quiet --no-warn --help --version" "$cur"
      ;;
    *) _plinvo_files_ending "$cur" "$suffix" ;;
  esac
}

# packlook [--help] [--version] [FILE]... (no short options)
_plinvo_packlook() {
  local cur=${COMP_WORDS[COMP_CWORD]} i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    [ "${COMP_WORDS[i]}" = -- ] && { _plinvo_files_ending "$cur" .lzma; return 0; }
  done
  case $cur in
    -*) _plinvo_words "--help --version" "$cur" ;;
    *) _plinvo_files_ending "$cur" .lzma ;;
  esac
}

complete -F _plinvo_sigfeed sigfeed
complete -F _plinvo_tapgate tapgate
complete -F _plinvo_gapscan gapscan
complete -F _plinvo_dirweigh dirweigh
complete -F _plinvo_bootpeek bootpeek
complete -F _plinvo_jotrun jotrun
complete -F _plinvo_thaw thawcat thawold
complete -F _plinvo_packlook packlook
