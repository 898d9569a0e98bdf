#!/usr/bin/env python3
"""Makes every picture and sound of the demo game into examples/demo/art/:

  sprites/   the animation frames and still sprites that sprpack packs
             (hero_0..3, slime_0..3, gem_0..5, heart, white)
  fx/        the particle images (spark, ring)
  tiles.png  the tileset (16-pixel tiles, 8 x 8), tiles.tsx its Tiled tileset
             (the ledge tile has the property oneway)
  level.tmx  the level as a Tiled map (CSV layers, a collision layer and an
             object layer), drawn from the plan below
  *.wav      the sound effects, synthesised with sox
  music.ogg  the music: a loop played by sox, encoded with oggenc

Everything is drawn in code, so the results are the same at every run. The
outputs are committed; run this again only when the art changes.

Usage: examples/demo/make_art.py [OUT_DIR]   (default: art/ beside this file)
"""
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from make_hello_assets import write_png  # noqa: E402

TILE = 16
CLEAR = (0, 0, 0, 0)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def noise(x, y, seed=0):
    """A fixed pseudo-random value in 0..1 for a pixel."""
    n = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 0xFFFF


# --- sprites (16 x 16, drawn scaled by 2 in the game) -----------------------

def hero(frame):
    """A round knight in a blue tunic; the feet step in turn."""
    step = (0, 1, 0, -1)[frame]

    def pixel(x, y):
        # feet
        for fx, lift in ((4, step), (10, -step)):
            if fx <= x <= fx + 1 and 13 - max(lift, 0) <= y <= 15 - max(lift, 0):
                return (90, 50, 30, 255)
        # body: a rounded tunic
        dx, dy = x - 7.5, y - 9.0
        if dx * dx / 5.5 ** 2 + dy * dy / 4.0 ** 2 <= 1:
            if abs(dy) < 0.6:
                return (240, 200, 60, 255)  # the belt
            shade = 1 - 0.25 * max(0.0, dy / 4.0)
            return tuple(round(c * shade) for c in (60, 130, 235)) + (255,)
        # head
        hx, hy = x - 7.5, y - 4.5
        if hx * hx + hy * hy <= 3.6 ** 2:
            if y in (4, 5) and x in (6, 9):
                return (20, 20, 40, 255)
            if hy < -1.8:
                return (200, 60, 50, 255)  # red cap
            return (250, 210, 170, 255)
        return CLEAR
    return pixel


def slime(frame):
    """A red slime that squashes and stretches."""
    squash = (0.0, 0.15, 0.3, 0.15)[frame]

    def pixel(x, y):
        rx, ry = 6.5 * (1 + squash), 6.0 * (1 - squash)
        cy = 15 - ry
        dx, dy = x - 7.5, y - cy
        if dy > 0:
            dy *= 2.5  # flat bottom
        if dx * dx / rx ** 2 + dy * dy / ry ** 2 > 1:
            return CLEAR
        if y == round(cy - 1) and x in (5, 10):
            return (255, 255, 255, 255)
        if y == round(cy) and x in (5, 10):
            return (30, 0, 20, 255)
        if (x - 5) ** 2 + (y - (cy - ry * 0.6)) ** 2 < 2:
            return (255, 170, 190, 255)  # shine
        shade = 1 - 0.3 * max(0.0, (y - cy) / 6)
        return tuple(round(c * shade) for c in (220, 40, 90)) + (255,)
    return pixel


def gem(frame):
    """A yellow-green gem turning around its upright axis."""
    width = 6.0 * abs(math.cos(frame * math.pi / 6)) + 1.0
    light = frame < 3

    def pixel(x, y):
        dx, dy = abs(x - 7.5), y - 7.5
        if dy < -6 or dy > 6:
            return CLEAR
        half = width * (1 - abs(dy) / 6.5) if dy > -2 else width * (0.6 + 0.1 * (dy + 6))
        if dx > half:
            return CLEAR
        if dx > half - 1:
            return (40, 120, 20, 255)
        if (x < 7.5) == light:
            return (250, 250, 120, 255)
        return (120, 220, 40, 255)
    return pixel


def heart(x, y):
    px, py = (x - 7.5) / 6.5, -(y - 7.0) / 6.0
    if (px * px + py * py - 1) ** 3 - px * px * py ** 3 > 0:
        return CLEAR
    return (255, 200, 210, 255) if (x - 4.5) ** 2 + (y - 4.5) ** 2 < 2 else (235, 50, 70, 255)


def spark(x, y):
    """A soft white dot for particles (tinted by their colours)."""
    d = math.hypot(x - 3.5, y - 3.5) / 4
    return (255, 255, 255, round(255 * max(0.0, 1 - d * d)))


def ring(x, y):
    """A thin white ring for particles."""
    d = math.hypot(x - 7.5, y - 7.5)
    return (255, 255, 255, round(255 * max(0.0, 1 - abs(d - 6) / 1.5)))


# --- the tileset ---------------------------------------------------------------

# Tile ids of tiles.png, 8 per row.
GRASS, GRASS2, FLOWERS, PATH, WALL, BUSH, ROCK, SOLID = range(8)
WATER = 8  # 8..11: the water animation
BRIDGE = 12
LEDGE = 13  # one-way: crossed going up (north), not coming down


def grass_pixel(x, y, seed, base=(70, 160, 70)):
    n = noise(x, y, seed)
    c = mix(base, (40, 120, 50), n * 0.6)
    if n > 0.93:
        c = (120, 200, 90)
    return c + (255,)


def tile_pixel(tile, x, y):
    """Pixel (x, y) of tile `tile`, in the tile's own 16 x 16 pixels."""
    if tile == GRASS:
        return grass_pixel(x, y, 1)
    if tile == GRASS2:
        return grass_pixel(x, y, 2, (60, 140, 65))
    if tile == FLOWERS:
        for fx, fy, col in ((4, 4, (250, 240, 90)), (11, 6, (250, 120, 200)), (6, 11, (250, 250, 250))):
            if abs(x - fx) + abs(y - fy) <= 1:
                return col + (255,) if (x, y) != (fx, fy) else (250, 180, 40, 255)
        return grass_pixel(x, y, 3)
    if tile == PATH:
        n = noise(x, y, 4)
        return mix((200, 170, 110), (170, 135, 85), n * 0.8) + (255,)
    if tile == WALL:
        row = y // 4
        offset = 4 if row % 2 else 0
        if y % 4 == 3 or (x + offset) % 8 == 7:
            return (70, 70, 85, 255)
        n = noise(x, y, 5)
        return mix((150, 150, 165), (120, 120, 140), n) + (255,)
    if tile == BUSH:
        d = math.hypot(x - 7.5, y - 8)
        if d < 7:
            n = noise(x, y, 6)
            c = mix((30, 110, 40), (20, 80, 30), n)
            if d < 3 and n > 0.6:
                c = (200, 40, 40)  # berries
            return c + (255,)
        return grass_pixel(x, y, 1)
    if tile == ROCK:
        d = math.hypot((x - 7.5) / 1.1, y - 8.5)
        if d < 6.5:
            shade = 0.8 + 0.4 * (1 - (y - 2) / 13)
            return tuple(min(255, round(c * shade)) for c in (130, 125, 120)) + (255,)
        return grass_pixel(x, y, 1)
    if tile == SOLID:  # the collision layer's marker, seen only in Tiled
        edge = x in (0, 15) or y in (0, 15) or x == y or x == 15 - y
        return (255, 0, 0, 200) if edge else (255, 0, 0, 60)
    if WATER <= tile < WATER + 4:
        phase = (tile - WATER) * math.pi / 2
        wave = math.sin((x + y * 0.5) * math.pi / 4 + phase) + math.sin(y * math.pi / 3 - phase)
        c = mix((40, 90, 200), (90, 160, 240), (wave + 2) / 4)
        if wave > 1.6:
            c = (210, 235, 255)
        return c + (255,)
    if tile == BRIDGE:
        if x in (0, 15):
            return (90, 55, 30, 255)
        return ((150, 100, 55) if y % 4 else (110, 70, 40)) + (255,)
    if tile == LEDGE:
        # a low earth step with two chevrons pointing the way it is crossed
        for top in (3, 9):
            if 0 <= y - top - abs(x - 7.5) * 0.6 < 2 and 2 <= x <= 13:
                return (245, 235, 200, 255)
        if y == 0:
            return (110, 80, 45, 255)
        n = noise(x, y, 7)
        return mix((185, 150, 95), (160, 125, 75), n * 0.8) + (255,)
    return CLEAR


def tileset(x, y):
    tile = (y // TILE) * 8 + x // TILE
    return tile_pixel(tile, x % TILE, y % TILE)


# --- the level ----------------------------------------------------------------

# The plan, one character per tile. Ground: '.' grass, ',' dark grass, '*'
# flowers, '=' path, '~' water, 'H' bridge. Solid: '#' wall, 'B' bush, 'R'
# rock, '~' water. One-way: '^' a ledge, crossed going up only. Things (on the ground tile to their left): 'P' the
# player's start, 'g' a gem, 's' a slime walking left and right, 'v' a slime
# walking up and down.
PLAN = """
########################################
#......,,.....~~~~~.....,,...*......g..#
#..*.....B....~~~~~..........B.........#
#...g.........~~~~~....R..v......,,,...#
#......R......~~~~~..............,g,...#
#..,,.........~~~~~.....*..............#
#..,,...*.....~~~~~......######..B.....#
#.............~~~~~......#....#........#
#.....B.......~~~~~......#.g..#...R....#
#.............~~~~~......#.........*...#
#.............~~~~~......######........#
#...P..g.======HHHHH=====......s.......#
#.............~~~~~....................#
#...*.........~~~~~.....,,.......B.....#
#......B......~~~~~..R..,,.............#
#.............~~~~~...........v.....g..#
#..R..........~~~~~.......*............#
#.......g.....~~~~~^^^^^^^^............#
#.............~~~~~...B.......R........#
#.....,,......~~~~~..........s....*....#
#..B..,,....g.~~~~~.....g..............#
#.............~~~~~.........,,.........#
#.....*.......~~~~~.........,,.....B...#
########################################
""".strip("\n").split("\n")

GROUND = {".": GRASS, ",": GRASS2, "*": FLOWERS, "=": PATH, "~": WATER, "H": BRIDGE,
          "#": PATH, "B": GRASS, "R": GRASS, "P": GRASS, "g": GRASS, "s": GRASS, "v": GRASS,
          "^": GRASS}
DECO = {"#": WALL, "B": BUSH, "R": ROCK, "^": LEDGE}
SOLID_CHARS = "#BR~"
THINGS = {"P": ("start", "start"), "g": ("gem", "gem"), "s": ("slime", "slime"),
          "v": ("slime", "slime")}


def csv(rows):
    return ",\n".join(",".join(str(v) for v in row) for row in rows)


def level_tmx():
    height, width = len(PLAN), len(PLAN[0])
    assert all(len(row) == width for row in PLAN), "ragged plan"
    first = 1  # first gid of tiles.tsx
    ground, deco, solid, objects = [], [], [], []
    for y, row in enumerate(PLAN):
        ground.append([])
        deco.append([])
        solid.append([])
        for x, ch in enumerate(row):
            ground[-1].append(first + GROUND[ch])
            deco[-1].append(first + DECO[ch] if ch in DECO else 0)
            solid[-1].append(first + SOLID if ch in SOLID_CHARS else 0)
            if ch in THINGS:
                name, kind = THINGS[ch]
                props = ""
                if kind == "slime":
                    axis = "y" if ch == "v" else "x"
                    props = ('\n   <properties>\n    <property name="axis" value="%s"/>\n'
                             '   </properties>\n  ' % axis)
                objects.append('  <object id="%d" name="%s" type="%s" x="%d" y="%d" '
                               'width="16" height="16">%s</object>'
                               % (len(objects) + 1, name, kind, x * TILE, y * TILE, props))
    layers = []
    for layer_id, (name, rows) in enumerate((("ground", ground), ("deco", deco),
                                              ("collision", solid)), 1):
        layers.append(' <layer id="%d" name="%s" width="%d" height="%d">\n'
                      '  <data encoding="csv">\n%s\n</data>\n </layer>'
                      % (layer_id, name, width, height, csv(rows)))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<map version="1.10" tiledversion="1.10.2" orientation="orthogonal" '
            'renderorder="right-down" width="%d" height="%d" tilewidth="16" tileheight="16" '
            'infinite="0" nextlayerid="5" nextobjectid="%d">\n'
            ' <tileset firstgid="1" source="tiles.tsx"/>\n%s\n'
            ' <objectgroup id="4" name="things">\n%s\n </objectgroup>\n</map>\n'
            % (width, height, len(objects) + 1, "\n".join(layers), "\n".join(objects)))


def tiles_tsx():
    frames = "".join('    <frame tileid="%d" duration="250"/>\n' % (WATER + i) for i in range(4))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<tileset version="1.10" tiledversion="1.10.2" name="tiles" tilewidth="16" '
            'tileheight="16" tilecount="64" columns="8">\n'
            ' <image source="tiles.png" width="128" height="128"/>\n'
            ' <tile id="%d">\n  <animation>\n%s  </animation>\n </tile>\n'
            ' <tile id="%d">\n  <properties>\n'
            '   <property name="oneway" type="bool" value="true"/>\n'
            '  </properties>\n </tile>\n'
            '</tileset>\n' % (WATER, frames, LEDGE))


# --- sounds -------------------------------------------------------------------

RATE = "22050"


def sox(*args):
    subprocess.run(["sox", "-R", *args], check=True)


def make_sounds(out):
    def effect(name, *synth):
        sox("-n", "-r", RATE, "-c", "1", "-b", "16", os.path.join(out, name), *synth)

    # a gem: a quick rising sweep
    effect("pickup.wav", "synth", "0.2", "square", "988-1976", "fade", "0", "0.2", "0.12",
           "vol", "0.3")
    # a hit: a falling buzz over noise
    effect("hit.wav", "synth", "0.3", "sawtooth", "440-80", "synth", "0.3", "brownnoise",
           "mix", "fade", "0", "0.3", "0.25", "vol", "0.5")
    # the GUI's click
    effect("click.wav", "synth", "0.04", "sine", "1500", "fade", "0", "0.04", "0.03", "vol", "0.5")
    # the pause chime and the end jingle
    effect("pause.wav", "synth", "0.25", "sine", "660", "sine", "880", "fade", "0", "0.25", "0.2",
           "vol", "0.4")
    effect("win.wav", "synth", "0.6", "square", "523-1047", "fade", "0", "0.6", "0.3", "vol", "0.3")


# The music: a melody over a bass line, 120 beats per minute, 16 beats.
MELODY = "E5 G5 A5 G5 E5 D5 C5 D5 E5 G5 A5 C6 B5 A5 G5 -".split()
BASS = "C3 C3 G2 G2 A2 A2 F2 G2 C3 C3 G2 G2 F2 F2 G2 G2".split()


def make_music(out):
    beat = 0.25
    with tempfile.TemporaryDirectory() as tmp:
        def voice(name, notes, kind, volume):
            parts = []
            for i, note in enumerate(notes):
                part = os.path.join(tmp, "%s%02d.wav" % (name, i))
                if note == "-":
                    sox("-n", "-r", RATE, "-c", "1", "-b", "16", part, "trim", "0", str(beat))
                else:
                    sox("-n", "-r", RATE, "-c", "1", "-b", "16", part, "synth", str(beat), kind,
                        "%" + str(note_number(note) - 69), "fade", "0.005", str(beat), "0.1",
                        "vol", str(volume))
                parts.append(part)
            path = os.path.join(tmp, name + ".wav")
            sox(*parts, path)
            return path

        tune = voice("melody", MELODY, "pluck", 0.5)
        bass = voice("bass", BASS, "triangle", 0.35)
        mixed = os.path.join(tmp, "music.wav")
        sox("-m", tune, bass, mixed, "repeat", "1", "norm", "-3")
        subprocess.run(["oggenc", "--quiet", "-q", "1", "--serial", "1", "-o", os.path.join(out, "music.ogg"),
                        mixed], check=True)


def note_number(note):
    """'A4' -> 69 (MIDI numbering)."""
    names = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
    return names[note[0]] + 12 * (int(note[1:]) + 1)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "art")
    sprites = os.path.join(out, "sprites")
    os.makedirs(sprites, exist_ok=True)
    for i in range(4):
        write_png(os.path.join(sprites, "hero_%d.png" % i), 16, hero(i))
        write_png(os.path.join(sprites, "slime_%d.png" % i), 16, slime(i))
    for i in range(6):
        write_png(os.path.join(sprites, "gem_%d.png" % i), 16, gem(i))
    write_png(os.path.join(sprites, "heart.png"), 16, heart)
    write_png(os.path.join(sprites, "white.png"), 8, lambda x, y: (255, 255, 255, 255))
    fx = os.path.join(out, "fx")
    os.makedirs(fx, exist_ok=True)
    write_png(os.path.join(fx, "spark.png"), 8, spark)
    write_png(os.path.join(fx, "ring.png"), 16, ring)
    write_png(os.path.join(out, "tiles.png"), 128, tileset)
    with open(os.path.join(out, "tiles.tsx"), "w") as f:
        f.write(tiles_tsx())
    with open(os.path.join(out, "level.tmx"), "w") as f:
        f.write(level_tmx())
    make_sounds(out)
    make_music(out)


if __name__ == "__main__":
    main()
