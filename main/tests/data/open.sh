#!/bin/sh
# Stands in for the system's open command. "-a Nope" names no application; "-a Sleepy" makes
# the file "started" in the folder TESSAVANT_TEST_SLEEPY names and opens once "release" is there
# (at most 30 s); "-a Loud" writes 1 MiB to standard error; "-a Silent" fails saying nothing;
# "-a Where" tells where its standard input and output go; anything else opens.
case "$*" in
  "-a Nope") printf "  Unable to find application named 'Nope'\n" >&2; exit 1 ;;
  "-a Sleepy")
    : > "$TESSAVANT_TEST_SLEEPY/started" || exit 1
    n=0
    while [ ! -e "$TESSAVANT_TEST_SLEEPY/release" ] && [ $n -lt 3000 ]; do
      sleep 0.01
      n=$((n + 1))
    done ;;
  "-a Loud") head -c 1048576 /dev/zero | tr '\0' x >&2; exit 1 ;;
  "-a Silent") exit 1 ;;
  "-a Where") echo "$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1)" >&2; exit 1 ;;
esac
exit 0
