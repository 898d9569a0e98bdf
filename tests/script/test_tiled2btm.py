"""tiled2btm, the converter from Tiled maps: maps written by tiled.py as
Tiled saves them, converted, loaded by the real runtime and drawn under Xvfb
(screenshot pixels compared with the source tiles as Tiled shows them); the
BTM's layers, animations, mask and objects read back; every refused input
ending with a message, status 1 and nothing written."""
import os
import struct
import subprocess
import unittest

import tiled
from tarnix_test import END_GAME, WindowTest, read_png, screenshot_scene, write_png

TILED2BTM = os.path.join(os.path.dirname(os.environ.get("TARNIX", os.path.join(os.getcwd(),
                                                                               "tarnix"))),
                         "tiled2btm")
MAGENTA = (255, 0, 255, 255)


def tile_pixel(seed, x, y):
    """Pixel (x, y) of a source tile: different per tile, and never the same
    after a flip or a turn."""
    return ((seed * 53 + 17) % 256, 10 + 15 * x, 10 + 15 * y, 255)


def sheet_writer(ts, tile=(16, 16)):
    """Writes a tileset's image: tile i drawn with seed ts["seed"] + i, the
    margin and the spacing magenta."""
    tw, th = tile
    cols, m, s = ts["columns"], ts.get("margin", 0), ts.get("spacing", 0)
    rows = (ts["count"] + cols - 1) // cols
    width, height = ts["imagesize"]
    assert width >= 2 * m + cols * tw + (cols - 1) * s and height >= 2 * m + rows * th + (rows - 1) * s

    def pixel(x, y):
        col, px = divmod(x - m, tw + s)
        row, py = divmod(y - m, th + s)
        if x < m or y < m or px >= tw or py >= th or col >= cols or row >= rows:
            return MAGENTA
        return tile_pixel(ts["seed"] + row * cols + col, px, py)
    return lambda path: write_png(path, width, height, pixel)


def placed_pixel(m, gid, x, y):
    """What Tiled shows at (x, y) of a cell holding gid (with flip flags):
    diagonal flip (x/y swap) first, then horizontal, then vertical."""
    tw, th = m["tile"]
    flags, gid = gid & 0xE0000000, gid & 0x0FFFFFFF
    ts = max((t for t in m["tilesets"] if t["firstgid"] <= gid), key=lambda t: t["firstgid"])
    sx = tw - 1 - x if flags & tiled.FLIP_H else x
    sy = th - 1 - y if flags & tiled.FLIP_V else y
    if flags & tiled.FLIP_D:
        sx, sy = sy, sx
    return tile_pixel(ts["seed"] + gid - ts["firstgid"], sx, sy)


def lz_expand(stream):
    length = struct.unpack_from("<I", stream)[0]
    out, pos = bytearray(), 4
    while len(out) < length:
        flags = stream[pos]
        pos += 1
        for k in range(8):
            if len(out) >= length:
                break
            if flags >> k & 1:
                w = stream[pos] | stream[pos + 1] << 8
                pos += 2
                base = max(0, len(out) - 2048)
                for i in range((w >> 11) + 3):
                    out.append(out[base + (w & 2047) + i])
            else:
                out.append(stream[pos])
                pos += 1
    return bytes(out)


def read_btm(path):
    """The BTM file as a dict: tile, width, height, tilesets [(name, [anim])],
    objects [(id, col, row)], layers [(name, [values])], solid {(col, row)}."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"BTM0"
    tw, th, w, h, nsets = struct.unpack_from("<HHIII", data, 4)
    pos = 20

    def u32():
        nonlocal pos
        pos += 4
        return struct.unpack_from("<I", data, pos - 4)[0]

    def text():
        nonlocal pos
        n = u32()
        pos += n
        return data[pos - n:pos].decode()

    def block():
        nonlocal pos
        n = u32()
        pos += n
        return lz_expand(data[pos - n:pos])
    sets = []
    for _ in range(nsets):
        name = text()
        sets.append((name, [(u32(), u32(), u32()) for _ in range(u32())]))
    objects = [(u32(), u32(), u32()) for _ in range(u32())]
    layers = []
    for _ in range(u32()):
        name = text()
        tiles = block()
        layers.append((name, list(struct.unpack("<%dH" % (w * h), tiles))))
    mask = block()
    solid = {(i % w, i // w) for i in range(w * h) if mask[i // 8] & (0x80 >> (i % 8))}
    assert pos == len(data)
    return dict(tile=(tw, th), width=w, height=h, tilesets=sets, objects=objects, layers=layers,
                solid=solid)


def tiled2btm(*args, cwd):
    return subprocess.run([TILED2BTM, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=60)


def tileset(name, firstgid, seed, columns, count, image, **extra):
    rows = (count + columns - 1) // columns
    m, s = extra.get("margin", 0), extra.get("spacing", 0)
    size = (2 * m + columns * 16 + (columns - 1) * s, 2 * m + rows * 16 + (rows - 1) * s)
    return dict(name=name, firstgid=firstgid, seed=seed, columns=columns, count=count,
                image=image, imagesize=size, **extra)


def main_map(external="sets/b.tsx"):
    """10 x 6 tiles of 16 pixels; tileset a embedded (gids 1-8), tileset b
    external with margin 3 and spacing 2 (gids 9-14, its image in art/);
    the ground cycles through every tile in every flip, a top layer covers
    a few cells."""
    a = tileset("a", 1, 0, 4, 8, "art/a.png")
    b = tileset("b", 9, 100, 3, 6, "../art/b.png", margin=3, spacing=2, external=external)
    flips = [0, tiled.FLIP_H, tiled.FLIP_V, tiled.FLIP_D, tiled.FLIP_H | tiled.FLIP_V,
             tiled.FLIP_D | tiled.FLIP_H, tiled.FLIP_D | tiled.FLIP_V,
             tiled.FLIP_D | tiled.FLIP_H | tiled.FLIP_V]
    ground = {(c, r): (1 + (c + 10 * r) % 14) | flips[(c + 3 * r) % 8]
              for c in range(10) for r in range(6)}
    top = {(2, 1): 5, (7, 4): 12 | tiled.FLIP_H, (9, 0): 3}
    return dict(width=10, height=6, tile=(16, 16), tilesets=[a, b],
                layers=[dict(kind="tile", name="ground", cells=ground),
                        dict(kind="tile", name="top", cells=top)])


def images(m, folder):
    """Writes the images of the map's tilesets (their paths relative to the
    map or to the external tileset file)."""
    for ts in m["tilesets"]:
        base = os.path.dirname(ts["external"]) if ts.get("external") else ""
        path = os.path.normpath(os.path.join(folder, base, ts["image"]))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        sheet_writer(ts)(path)


def expected_cells(m):
    """{(col, row): gid} of what is seen: the last drawn layer holding a tile."""
    seen = {}

    def walk(layers):
        for layer in layers:
            if not layer.get("visible", True):
                continue
            if layer["kind"] == "group":
                walk(layer["layers"])
            elif layer["kind"] == "tile" and layer["name"].lower() != "collision":
                seen.update(layer["cells"])
    walk(m["layers"])
    return seen


class Tiled2BtmTest(WindowTest):
    def convert(self, m, writer=tiled.write_tmx, name="level.tmx", args=("-o", "level.btm"),
                **kw):
        """Writes the map and its images into a fresh game folder, converts it;
        returns (folder, tiled2btm's run)."""
        folder = self.make_game("")
        images(m, folder)
        writer(folder, name, m, **kw)
        return folder, tiled2btm(name, *args, cwd=folder)

    def converted(self, m, **kw):
        folder, run = self.convert(m, **kw)
        self.assertEqual(run.returncode, 0, run.stderr)
        return folder

    def shot(self, folder, render="tilemap.render(M, VP)", size=(320, 240)):
        with open(os.path.join(folder, "mirel_scripts", "main.lua"), "w") as f:
            f.write(f"""
                video.init({size[0]}, {size[1]}, "tiled")
                M = tilemap.load("level.btm")
                VP = rect(0, 0, {size[0]}, {size[1]})
                {screenshot_scene(render)}
                function game_close() tilemap.free(M) video.close() end
            """)
        run = self.run_in(folder)
        self.assert_clean_exit(run)
        return read_png(run.path("shot.png"))[2]

    def assert_cells(self, rows, m, cells, left, top, label=""):
        """Each cell's 16 x 16 pixels at (left, top) + its place are the
        source tile as Tiled shows it."""
        tw, th = m["tile"]
        for (c, r), gid in sorted(cells.items()):
            for y in range(th):
                for x in range(tw):
                    got = rows[top + r * th + y][left + c * tw + x]
                    want = placed_pixel(m, gid, x, y)
                    if got != want:
                        self.fail("%scell (%d,%d) gid %#x: pixel %d,%d is %s, expected %s" % (
                            label, c, r, gid, x, y, got, want))

    def test_every_encoding_and_both_formats_give_the_same_map(self):
        outputs = {}
        variants = [("tmx " + e + (" " + c if c else ""), dict(encoding=e, compression=c))
                    for e, c in [("csv", None), ("base64", None), ("base64", "zlib"),
                                 ("base64", "gzip"), ("base64", "zstd"), ("xml", None)]]
        variants.append(("tmx.gz", dict(name="level.tmx.gz", gz=True)))
        variants += [("json " + e + (" " + c if c else ""),
                      dict(writer=tiled.write_tmj, name="level.tmj", encoding=e, compression=c))
                     for e, c in [("csv", None), ("base64", None), ("base64", "zlib"),
                                  ("base64", "gzip"), ("base64", "zstd")]]
        for label, kw in variants:
            with self.subTest(label):
                external = "sets/b.tsj" if kw.get("writer") == tiled.write_tmj else "sets/b.tsx"
                folder = self.converted(main_map(external), **kw)
                files = {}
                for name in sorted(os.listdir(folder)):
                    if os.path.isfile(os.path.join(folder, name)) and name.startswith("level") \
                            and not name.startswith("level.tm"):
                        with open(os.path.join(folder, name), "rb") as f:
                            files[name] = f.read()
                outputs[label] = files
        self.assertEqual(sorted(outputs["tmx csv"]), ["level.btm", "level.objects.mml", "level.png"])
        for label, files in outputs.items():
            self.assertEqual({k: v for k, v in files.items() if k != "level.objects.mml"},
                             {k: v for k, v in outputs["tmx csv"].items()
                              if k != "level.objects.mml"}, label)

    def test_tiles_render_as_tiled_shows_them(self):
        # Both tilesets (one external with margin and spacing), all eight
        # flip and turn combinations, a layer above: pixel for pixel.
        m = main_map()
        folder = self.converted(m)
        btm = read_btm(os.path.join(folder, "level.btm"))
        self.assertEqual([name for name, _ in btm["layers"]], ["ground", "top"])
        self.assertEqual(btm["tilesets"], [("level.png", [])])
        self.assertEqual(btm["layers"][0][1][0] >> 10, 0)
        self.assertNotIn(0, btm["layers"][0][1])  # every ground cell placed, none is tile 0
        rows = self.shot(folder)
        self.assert_cells(rows, m, expected_cells(m), 80, 72)


if __name__ == "__main__":
    unittest.main()
