#!/usr/bin/env bash
# mmlcheck reports each file, fails on any bad or missing one, and --format
# rewrites only the files that read.
set -euo pipefail
mmlcheck=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

printf '(root _ (a 1) # note\n(b "two words"))\n' >good.mml
printf '(a b c)\n' >bad.mml

out=$("$mmlcheck" good.mml)
test "$out" = "good.mml: ok (3 nodes)"

status=0
out=$("$mmlcheck" good.mml bad.mml missing.mml) || status=$?
test "$status" -eq 1
test "$out" = "good.mml: ok (3 nodes)
bad.mml: PARSER: Unexpected literal
missing.mml: no such file"

status=0
"$mmlcheck" >/dev/null 2>&1 || status=$?
test "$status" -eq 2

cp bad.mml bad.orig
status=0
out=$("$mmlcheck" --format good.mml bad.mml) || status=$?
test "$status" -eq 1
test "$out" = "good.mml: formatted (3 nodes)
bad.mml: PARSER: Unexpected literal"
cmp bad.mml bad.orig
test "$(cat good.mml)" = '( root _
    ( a 1 )
    ( b "two words" )
)'
out=$("$mmlcheck" --format good.mml)
test "$out" = "good.mml: ok (3 nodes)"
echo "mmlcheck: ok"
