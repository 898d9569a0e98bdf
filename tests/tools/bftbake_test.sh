#!/usr/bin/env bash
# bftbake rejects bad usage (status 2) and unreadable fonts (status 1), and
# writes a ".bft" whose header, names and records match its atlas PNG.
set -euo pipefail
bftbake=$1
ttf=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

expect_status() {
  local want=$1
  shift
  local status=0
  "$bftbake" "$@" >/dev/null 2>&1 || status=$?
  test "$status" -eq "$want" || { echo "bftbake $*: status $status, expected $want"; exit 1; }
}
expect_status 2
expect_status 2 "$ttf" 16
expect_status 2 "$ttf" 0 out
expect_status 2 "$ttf" 16 out --chars 300
expect_status 2 "$ttf" 16 out --chars 90-65
expect_status 2 "$ttf" 16 out --padding x
expect_status 2 "$ttf" 16 out --frobnicate
printf 'not a font' >junk.ttf
expect_status 1 junk.ttf 16 out
expect_status 1 missing.ttf 16 out
test ! -e out.bft

mkdir sub
out=$("$bftbake" "$ttf" 16 sub/ab --chars 65-66,32 --padding 2)
test "$out" = "sub/ab.bft: 3 glyphs, line height 16; sub/ab.png: 32 x 16"

python3 - sub/ab.bft sub/ab.png <<'PY'
import struct, sys
bft = open(sys.argv[1], "rb").read()
png = open(sys.argv[2], "rb").read()
assert bft[:4] == b"FONT", bft[:4]
line_height, name_length = struct.unpack_from("<HH", bft, 4)
name = bft[8:8 + name_length]
assert (line_height, name) == (16, b"ab.png"), (line_height, name)  # no folder in the name
count, = struct.unpack_from("<H", bft, 8 + name_length)
records = [struct.unpack_from("<8h", bft, 10 + name_length + 16 * i) for i in range(count)]
assert len(bft) == 10 + name_length + 16 * count
width, height = struct.unpack(">II", png[16:24])
glyphs = {r[0]: r[1:] for r in records}
assert sorted(glyphs) == [32, 65, 66], sorted(glyphs)
assert glyphs[32][2:4] == (0, 0) and glyphs[32][6] > 0      # an empty space that advances
for code in (65, 66):
    x, y, w, h, xoff, yoff, adv = glyphs[code]
    assert x >= 2 and y >= 2 and x + w + 2 <= width and y + h + 2 <= height  # padded
    assert 0 < w <= adv + 1 and 0 < h <= 16 and adv > 0
bottoms = {glyphs[c][5] + glyphs[c][3] for c in (65, 66)}
assert bottoms == {13}, bottoms  # on the baseline, round(ascent 1901 * 16 / 2384) below the top
PY
echo "bftbake: ok"
