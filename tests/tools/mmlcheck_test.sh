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

# A NUL byte is reported with its offset and the file is left untouched, in
# both modes (formatting would drop everything after it).
printf '(root _ (a 1))\0(lost data)\n' >nul.mml
cp nul.mml nul.orig
for mode in "" --format; do
  status=0
  out=$("$mmlcheck" $mode nul.mml) || status=$?
  test "$status" -eq 1
  test "$out" = "nul.mml: NUL byte at offset 14 (the engine reads only the text before it)"
  cmp nul.mml nul.orig
done

# Formatting replaces the file through a rename: the permissions stay, a
# symbolic link stays a link to the rewritten file, no temporary is left.
printf '(root _ (a 1))' >perm.mml
chmod 640 perm.mml
ln -s perm.mml link.mml
out=$("$mmlcheck" --format link.mml)
test "$out" = "link.mml: formatted (2 nodes)"
test -L link.mml
test "$(stat -c %a perm.mml)" = 640
test "$(cat perm.mml)" = '( root _
    ( a 1 )
)'
test -z "$(ls | grep mmlcheck- || true)"

# A write that fails (here: no file may grow, even for root) is reported and
# leaves the file whole and no temporary behind.
printf '(root _ (a 1))' >f.mml
cp f.mml f.orig
status=0
out=$(trap '' XFSZ; ulimit -f 0; "$mmlcheck" --format f.mml) || status=$?
test "$status" -eq 1
test "$out" = "f.mml: cannot be written"
cmp f.mml f.orig
test -z "$(ls | grep mmlcheck- || true)"
echo "mmlcheck: ok"
