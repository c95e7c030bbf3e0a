#!/usr/bin/env bash
# The invoke tool end to end: answers, rejections and unknown names.
set -u
invoke=$1
fail=0
check() { # name expected-exit expected-output actual-exit actual-output
  if [ "$2" != "$4" ] || [ "$3" != "$5" ]; then
    echo "FAIL $1: expected exit $2 and [$3], got exit $4 and [$5]"; fail=1
  fi
}
out=$("$invoke" greet '{"name":"云枢匣"}'); code=$?
case "$out" in *云枢匣*) ;; *) echo "FAIL greet answer: $out"; fail=1 ;; esac
[ "$code" = 0 ] || { echo "FAIL greet exit $code"; fail=1; }
[ "${out:0:1}" = '"' ] || { echo "FAIL greet is not a JSON string: $out"; fail=1; }

out=$("$invoke" greet '{}'); code=$?
check missing-name 1 'invalid args `name` for command `greet`: command greet missing required key name' "$code" "$out"

out=$("$invoke" Greet '{"name":"x"}'); code=$?
check unknown 1 'command Greet not found' "$code" "$out"

out=$("$invoke" greet 'not json' 2>&1); code=$?
[ "$code" = 2 ] || { echo "FAIL bad json exit $code"; fail=1; }
exit $fail
