#!/bin/sh
# A stand-in for the served copy: records how it was started, writes to its standard streams and
# ends as TESSAVANT_TEST_END says (an exit code, "kill" or "term").
{
  printf '%s\n' "$0" "$@"
  printf 'value=%s\n' "$TESSAVANT_TEST_VALUE"
} >"$TESSAVANT_TEST_RECORD"
echo "child output"
echo "child error" >&2
case "$TESSAVANT_TEST_END" in
kill) kill -KILL $$ ;;
term) kill -TERM $$ ;;
*) exit "${TESSAVANT_TEST_END:-0}" ;;
esac
