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
expect_status 2 "$ttf" 16 out --chars 1114112
expect_status 2 "$ttf" 16 out --chars 32-1114112
expect_status 2 "$ttf" 16 out --chars -5
expect_status 2 "$ttf" 16 out --chars 90-65
expect_status 2 "$ttf" 16 out --padding x
expect_status 2 "$ttf" 16 out --frobnicate
printf 'not a font' >junk.ttf
expect_status 1 junk.ttf 16 out
expect_status 1 missing.ttf 16 out
test ! -e out.bft

# Damaged fonts: every one ends with status 1 and one "bftbake: " line that
# names the file, never with a crash (the sanitizer build runs this too).
mkdir bad
: >bad/empty.ttf
mkdir bad/folder.ttf
python3 - "$ttf" bad <<'PY'
import random, struct, sys
data = open(sys.argv[1], "rb").read()
out = sys.argv[2]
count = struct.unpack_from(">H", data, 4)[0]
tables = {}
for i in range(count):
    tag, _, offset, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
    tables[tag.decode()] = (offset, length)

def patched(*edits):
    b = bytearray(data)
    for at, fmt, value in edits:
        struct.pack_into(fmt, b, at, value)
    return bytes(b)

head, hhea, maxp, cmap, loca, glyf = (tables[t][0] for t in ("head", "hhea", "maxp", "cmap", "loca", "glyf"))
cases = {
    "cut-in-directory": data[:40],
    "cut-in-tables": data[:len(data) // 3],
    "cut-in-glyf": data[:glyf + 100],
    "no-glyf": data.replace(b"glyf", b"gly_", 1),
    "table-past-end": patched((12 + 16 * list(tables).index("cmap") + 8, ">I", len(data) - 2)),
    "no-metrics": patched((hhea + 34, ">H", 0)),
    "flat-ascent": patched((hhea + 4, ">h", 0), (hhea + 6, ">h", 0)),
    "loca-format": patched((head + 50, ">H", 7)),
    "many-glyphs": patched((maxp + 4, ">H", 0xFFFF)),
    "glyph-past-glyf": patched(*[(loca + 4 * g, ">I", tables["glyf"][1] + 1000) for g in range(1, 200)]),
    "collection": b"ttcf\0\1\0\0\0\0\0\1\xff\xff\xff\xf0",
}
# Mutants of the tables stb_truetype reads, made the same way every run.
rng = random.Random(2024)
regions = [(0, 12 + 16 * count)] + [tables[t] for t in ("head", "hhea", "maxp", "hmtx", "loca", "cmap")]
regions.append((glyf, 20000))
for n in range(24):
    b = bytearray(data)
    for _ in range(rng.randrange(1, 8)):
        offset, length = rng.choice(regions)
        b[offset + rng.randrange(min(length, 20000))] = rng.randrange(256)
    cases["mutant%02d" % n] = bytes(b)
for name, body in cases.items():
    open("%s/%s.ttf" % (out, name), "wb").write(body)
PY
for font in bad/*.ttf; do
  status=0
  "$bftbake" "$font" 16 bad/out --chars 0-255 >/dev/null 2>bad/err || status=$?
  case "$font" in bad/mutant*) allowed="0 1" ;; *) allowed=1 ;; esac
  [[ " $allowed " == *" $status "* ]] || { echo "$font: status $status"; cat bad/err; exit 1; }
  if [ "$status" -eq 1 ]; then
    test "$(wc -l <bad/err)" -eq 1 || { echo "$font:"; cat bad/err; exit 1; }
    grep -q "^bftbake: .*$font" bad/err || { echo "$font:"; cat bad/err; exit 1; }
  fi
done
test "$("$bftbake" bad/empty.ttf 16 out 2>&1)" = "bftbake: bad/empty.ttf is not a TrueType font (the file is 0 bytes long)"
test "$("$bftbake" bad/folder.ttf 16 out 2>&1)" = "bftbake: cannot read bad/folder.ttf: is a directory"
test "$("$bftbake" bad/no-glyf.ttf 16 out 2>&1)" = "bftbake: bad/no-glyf.ttf is not a TrueType font (it has no TrueType outlines (glyf table))"

mkdir sub
out=$("$bftbake" "$ttf" 16 sub/ab --chars 65-66,32 --padding 2)
test "$out" = "sub/ab.bft: 3 glyphs, line height 16; sub/ab.png: 32 x 16"

# The default bakes 32-255 (ASCII and Latin-1); --chars takes any code
# points, here Latin Extended-A (256-383) and the euro sign.
"$bftbake" "$ttf" 16 sub/default >/dev/null
"$bftbake" "$ttf" 16 sub/ext --chars 65,256-383,8364,65-66 >/dev/null
python3 - sub/ab.bft sub/ab.png sub/default.bft sub/ext.bft <<'PY'
import struct, sys

def read_bft(path):
    """A version 2 ".bft": "FONV", version, line height, name, 32-bit count,
    records of a 32-bit code and seven signed 16-bit values."""
    bft = open(path, "rb").read()
    assert bft[:4] == b"FONV", bft[:4]
    version, line_height, name_length = struct.unpack_from("<HHH", bft, 4)
    assert version == 2, version
    name = bft[10:10 + name_length]
    count, = struct.unpack_from("<I", bft, 10 + name_length)
    start = 14 + name_length
    assert len(bft) == start + 18 * count, (len(bft), count)
    records = [struct.unpack_from("<I7h", bft, start + 18 * i) for i in range(count)]
    return line_height, name, records

line_height, name, records = read_bft(sys.argv[1])
png = open(sys.argv[2], "rb").read()
assert (line_height, name) == (16, b"ab.png"), (line_height, name)  # no folder in the name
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

# Default: the printable ASCII and Latin-1 codes the font has (not the
# control codes 127-159).
codes = [r[0] for r in read_bft(sys.argv[3])[2]]
assert codes == list(range(32, 127)) + list(range(160, 256)), codes
# A range past 255: each code once, in order, even when listed twice.
codes = [r[0] for r in read_bft(sys.argv[4])[2]]
assert codes == [65, 66] + list(range(256, 384)) + [8364], codes
PY
out=$("$bftbake" "$ttf" 16 sub/missing --chars 65,19968-20031)
case "$out" in
  *"no glyph in the font for codes 19968 "*" and 32 more") ;;
  *) echo "missing codes: $out"; exit 1 ;;
esac

echo "bftbake: ok"
