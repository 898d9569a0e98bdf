"""tiled2btm, the converter from Tiled maps: maps written by tiled.py as
Tiled saves them, converted, loaded by the real runtime and drawn under Xvfb
(screenshot pixels compared with the source tiles as Tiled shows them); the
BTM's layers, animations, mask and objects read back; every refused input
ending with a message, status 1 and nothing written."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import tiled
from btm import read_btm
from tarnix_test import END_GAME, WindowTest, read_png, screenshot_scene, write_png

TILED2BTM = os.path.join(os.path.dirname(os.environ.get("TARNIX", os.path.join(os.getcwd(),
                                                                               "tarnix"))),
                         "tiled2btm")
MAGENTA = (255, 0, 255, 255)
# Maps written by hand as Tiled 1.10 saves them (TMX and its JSON export).
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "tiled")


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
        if not ts.get("image"):
            continue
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
        self.assertEqual(sorted(outputs["tmx csv"]),
                         ["level.btm", "level.objects.mml", "level.png"])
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

    def test_groups_hidden_layers_opacity_and_tint(self):
        # A group at half opacity holding a layer, a hidden layer and a hidden
        # group: the groups flatten in order, the hidden layers are left out,
        # the group's opacity is baked into its layer's tiles. A tinted group
        # holding a tinted layer: both colours multiply the tiles.
        a = tileset("a", 1, 0, 4, 8, "art/a.png")
        layers = [
            dict(kind="tile", name="back", cells={(c, 0): 1 for c in range(4)}),
            dict(kind="group", name="g", opacity=0.5, layers=[
                dict(kind="tile", name="mid", cells={(0, 0): 2, (3, 0): 7}),
                dict(kind="tile", name="hidden", visible=False, cells={(1, 0): 3}),
                dict(kind="group", name="off", visible=False, layers=[
                    dict(kind="tile", name="inside", cells={(2, 0): 4})])]),
            dict(kind="tile", name="front", opacity=0.25, cells={(3, 0): 5}),
            dict(kind="group", name="red", tint="#ff8080", layers=[
                dict(kind="tile", name="tinted", tint="#ffff00", cells={(1, 0): 6})])]
        m = dict(width=4, height=1, tile=(16, 16), tilesets=[a], layers=layers)
        folder = self.converted(m)
        btm = read_btm(os.path.join(folder, "level.btm"))
        self.assertEqual([name for name, _ in btm["layers"]], ["back", "mid", "front", "tinted"])
        rows = self.shot(folder)
        self.assert_cells(rows, m, {(2, 0): 1}, 128, 112)
        for y in range(16):
            for x in range(16):
                r, g, b, _ = placed_pixel(m, 6, x, y)
                want = (r, (g * 0x80 + 127) // 255, 0, 255)
                self.assertEqual(rows[112 + y][144 + x], want, (x, y))

        def over(top, alpha, under):  # blending as GL does, within rounding
            return tuple(round(t * alpha / 255 + u * (1 - alpha / 255)) for t, u in zip(top, under))
        for x, y in [(0, 0), (5, 9), (15, 15)]:
            cell0 = rows[112 + y][128 + x]
            want0 = over(placed_pixel(m, 2, x, y)[:3], 128, placed_pixel(m, 1, x, y)[:3])
            mid = over(placed_pixel(m, 7, x, y)[:3], 128, placed_pixel(m, 1, x, y)[:3])
            want3 = over(placed_pixel(m, 5, x, y)[:3], 64, mid)
            for got, want in [(cell0[:3], want0), (rows[112 + y][176 + x][:3], want3)]:
                for g, w in zip(got, want):
                    self.assertLessEqual(abs(g - w), 2, (x, y, got, want))

    def test_animations_with_unequal_durations(self):
        # Tile 0 shows tiles 1, 2, 3 for 100, 300 and 200 ms: six frames of
        # 100 ms. Placed plain and flipped (two runs), and tile 5 (4 and 6,
        # 250 ms each): two frames of 250 ms.
        a = tileset("a", 1, 0, 4, 8, "art/a.png", tiles={
            0: dict(animation=[(1, 100), (2, 300), (3, 200)]),
            5: dict(animation=[(4, 250), (6, 250)])})
        m = dict(width=3, height=1, tile=(16, 16), tilesets=[a], layers=[
            dict(kind="tile", name="l", cells={(0, 0): 1, (1, 0): 1 | tiled.FLIP_H, (2, 0): 6})])
        folder = self.converted(m)
        btm = read_btm(os.path.join(folder, "level.btm"))
        self.assertEqual(btm["tilesets"], [("level.png", [(100, 1, 6), (100, 7, 12),
                                                           (250, 13, 14)])])
        self.assertEqual(btm["layers"][0][1], [1, 7, 13])
        times = [0, 99, 100, 399, 400, 599, 600, 750, 1000]
        render = "\n".join("tilemap.set_camera(M, vec2(24, 108 - 17 * %d)) "
                           "tilemap.render(M, VP, %d)" % (i, t) for i, t in enumerate(times))
        rows = self.shot(folder, render)
        sequence = [2, 3, 3, 3, 4, 4]  # gids of tiles 1, 2, 2, 2, 3, 3
        for i, t in enumerate(times):
            shown = sequence[t // 100 % 6]
            self.assert_cells(rows, m, {(0, 0): shown, (1, 0): shown | tiled.FLIP_H,
                                        (2, 0): [5, 7][t // 250 % 2]}, 136, 12 + 17 * i,
                              "time %d: " % t)

    def test_collision_layer_or_solid_property(self):
        a = tileset("a", 1, 0, 4, 8, "art/a.png", tiles={
            2: dict(props=[("solid", "bool", "true")]),
            3: dict(props=[("solid", "bool", "false")])})
        ground = {(c, r): 1 for c in range(4) for r in range(3)}
        ground.update({(0, 0): 3, (1, 0): 3 | tiled.FLIP_H, (2, 0): 4})
        layers = [dict(kind="tile", name="ground", cells=ground),
                  dict(kind="tile", name="top", cells={(3, 1): 3})]
        m = dict(width=4, height=3, tile=(16, 16), tilesets=[a], layers=layers)
        btm = read_btm(os.path.join(self.converted(m), "level.btm"))
        self.assertEqual(btm["solid"], {(0, 0), (1, 0), (3, 1)})
        # A layer named collision (any case, hidden or not) is the mask alone
        # and is not drawn.
        m["layers"] = layers + [dict(kind="tile", name="Collision", visible=False,
                                     cells={(0, 2): 1, (1, 2): 5})]
        folder = self.converted(m, writer=tiled.write_tmj, name="level.tmj")
        btm = read_btm(os.path.join(folder, "level.btm"))
        self.assertEqual(btm["solid"], {(0, 2), (1, 2)})
        self.assertEqual([name for name, _ in btm["layers"]], ["ground", "top"])
        with open(os.path.join(folder, "mirel_scripts", "main.lua"), "w") as f:
            f.write("""
                video.init(64, 64, "collide")
                local map = tilemap.load("level.btm")
                for _, p in ipairs({vec2(8, 40), vec2(24, 40), vec2(40, 40), vec2(8, 8)}) do
                  print(tostring(tilemap.collide(map, p)))
                end
                tilemap.free(map)
                video.close()
            """ + END_GAME)
        run = self.run_in(folder)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.split(), ["true", "true", "false", "false"])

    def fixture_game(self, edit=None):
        """A game folder with the hand-written maps shapes.tmx and shapes.tmj
        and their tileset image; edit(text) changes both maps' text."""
        folder = self.make_game("")
        for name in ("shapes.tmx", "shapes.tmj"):
            with open(os.path.join(FIXTURES, name)) as f:
                text = f.read()
            with open(os.path.join(folder, name), "w") as f:
                f.write(edit(name, text) if edit else text)
        write_png(os.path.join(folder, "tiles.png"), 64, 32,
                  lambda x, y: tile_pixel(x // 16 + 4 * (y // 16), x % 16, y % 16))
        return folder

    def test_collision_shapes_oneway_tiles_hidden_objects_and_properties(self):
        # shapes: tile 0 a rectangle over the whole tile, tile 1 a polygon
        # (a slope: solid as a whole, with a warning), tile 2 a thin rectangle
        # and the property oneway (one-way, not solid), tile 3 the property
        # kind. The map, the group, its layer and the object layer have
        # properties, the hidden layer's are left out; object 2 is hidden.
        folder = self.fixture_game()
        texts = []
        for name in ("shapes.tmx", "shapes.tmj"):
            run = tiled2btm(name, "-o", "level.btm", cwd=folder)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stderr, "tiled2btm: WARNING: %s: tileset shapes: tile 1's collision "
                             "shape (polygon) does not cover the whole tile; the whole tile is "
                             "solid\n" % name)
            btm = read_btm(os.path.join(folder, "level.btm"))
            self.assertEqual(btm["solid"], {(c, 3) for c in range(6)} | {(5, 2)}, name)
            self.assertEqual(btm["layers"][0][1][6:18], [0, 1, 0, 0, 0, 0, 0, 0, 2, 2, 0, 3])
            with open(os.path.join(folder, "level.objects.mml")) as f:
                texts.append(f.read().split("\n", 1)[1])
        self.assertEqual(texts[0], texts[1])
        self.assertEqual(texts[0], """( objects level.btm
    ( properties ""
        ( gravity 600 )
        ( title Cave )
    )
    ( layer world
        ( properties ""
            ( zone a )
        )
    )
    ( layer ground
        ( properties ""
            ( depth 2 )
        )
    )
    ( layer things
        ( properties ""
            ( spawns 1 )
        )
    )
    ( tiles ""
        ( tile 1
            ( properties ""
                ( kind flower )
            )
        )
        ( tile 2
            ( properties ""
                ( oneway true )
            )
        )
    )
    ( oneway 2,2,2 )
    ( object 1
        ( name start )
        ( type spawn )
        ( layer things )
        ( shape rectangle )
        ( x 16 )
        ( y 32 )
        ( width 16 )
        ( height 16 )
    )
    ( object 2
        ( name secret )
        ( type chest )
        ( layer things )
        ( shape rectangle )
        ( x 64 )
        ( y 16 )
        ( width 16 )
        ( height 16 )
        ( visible false )
    )
)
""")
        # The runtime reads the one-way cells from the objects file; the tile
        # values of the tiles section are what tilemap.get gives.
        with open(os.path.join(folder, "mirel_scripts", "main.lua"), "w") as f:
            f.write("""
                video.init(64, 64, "shapes")
                local map = tilemap.load("level.btm", "level.objects.mml")
                for _, cell in ipairs({{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {0, 3}}) do
                  print(tilemap.get(map, "ground", cell[1], cell[2]),
                        tostring(tilemap.solid(map, cell[1], cell[2])),
                        tostring(tilemap.oneway(map, cell[1], cell[2])))
                end
                -- a box falling onto the platform stops on its top (y = 32)
                print(tilemap.collide_swept(map, rect(34, 4, 46, 16), vec2(0, 40)).y)
                tilemap.free(map)
                video.close()
            """ + END_GAME)
        run = self.run_in(folder)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), [
            "1\tfalse\tfalse", "2\tfalse\ttrue", "2\tfalse\ttrue", "0\tfalse\tfalse",
            "3\ttrue\tfalse", "4\ttrue\tfalse", "16"])

    def test_solid_property_or_collision_layer_win_over_shapes(self):
        # With a tile that has the property solid, that property alone
        # decides (shapes are left alone, without warnings); with a layer
        # named collision, that layer does, and a oneway tile on it makes a
        # one-way cell.
        def solid_flower(name, text):
            if name.endswith(".tmx"):
                return text.replace('<property name="kind" value="flower"/>',
                                    '<property name="kind" value="flower"/>\n'
                                    '    <property name="solid" type="bool" value="true"/>')
            return text.replace('"value":"flower"\n                        }',
                                '"value":"flower"\n                        },\n'
                                '{"name":"solid", "type":"bool", "value":true}')
        folder = self.fixture_game(solid_flower)
        for name in ("shapes.tmx", "shapes.tmj"):
            run = tiled2btm(name, "-o", "level.btm", cwd=folder)
            self.assertEqual((run.returncode, run.stderr), (0, ""), name)
            self.assertEqual(read_btm(os.path.join(folder, "level.btm"))["solid"], {(1, 1)}, name)

        def collision_layer(name, text):
            return text.replace('<layer id="2" name="notes" width="6" height="4" visible="0">',
                                '<layer id="2" name="Collision" width="6" height="4" visible="0">'
                                ).replace("0,0,0,0,0,0\n</data>\n </layer>\n <objectgroup",
                                          "0,3,0,0,0,1\n</data>\n </layer>\n <objectgroup")
        folder = self.fixture_game(collision_layer)
        run = tiled2btm("shapes.tmx", "-o", "level.btm", cwd=folder)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        btm = read_btm(os.path.join(folder, "level.btm"))
        self.assertEqual(btm["solid"], {(5, 3)})
        with open(os.path.join(folder, "level.objects.mml")) as f:
            self.assertIn("( oneway \"2,2,2 1,3,1\" )", f.read())

    def objects_map(self, template):
        a = tileset("a", 1, 0, 4, 8, "art/a.png")
        stats = [("armor", "int", 2), ("inner", "class", [("deep", "string", "x y")])]
        things = [
            dict(id=1, name="start", type="spawn", x=32, y=48.5, width=16, height=16,
                 props=[("hp", "int", 3), ("speed", "float", 2.5), ("boss", "bool", "true"),
                        ("label", "string", "a (b)"), ("tint", "color", "#ff00ff00"),
                        ("stats", "class", stats)]),
            dict(id=2, name="p", x=70, y=20, shape="point"),
            dict(id=5, name="chest", type="item", gid=2, x=16, y=64, width=16, height=16),
            dict(id=7, name="", x=0.25, y=0, shape="polygon", points=[(0, 0), (16, 0), (0, 16)]),
            dict(id=12, template=template, x=48, y=80, props=[("gold", "int", 7)])]
        layers = [dict(kind="tile", name="ground", cells={(0, 0): 1}),
                  dict(kind="objects", name="things", objects=things),
                  dict(kind="objects", name="secret", visible=False,
                       objects=[dict(id=11, name="gone", x=0, y=0)]),
                  dict(kind="group", name="g", layers=[dict(kind="objects", name="notes", objects=[
                      dict(id=9, name="sign", x=100, y=10, width=40, height=20, shape="text",
                           text="Hello, world")])])]
        return dict(width=8, height=5, tile=(16, 16), tilesets=[a], layers=layers)

    def test_objects_and_their_mml(self):
        texts = []
        # A template instance: the template's fields and properties, the
        # instance's position and its own value of one property.
        chest = dict(name="chest", type="item", gid=2, width=16, height=16,
                     props=[("gold", "int", 5), ("locked", "bool", "true")])
        templates = {
            "tpl/chest.tx": '<?xml version="1.0" encoding="UTF-8"?>\n<template>\n'
                            ' <tileset firstgid="1" source="../sets/a.tsx"/>\n' +
                            tiled.xml_object(chest) + "</template>\n",
            "tpl/chest.tj": json.dumps({"type": "template", "object": tiled.json_object(chest)})}
        for writer, name, template in [(tiled.write_tmx, "level.tmx", "tpl/chest.tx"),
                                       (tiled.write_tmj, "level.tmj", "tpl/chest.tj")]:
            m = self.objects_map(template)
            folder = self.make_game("", {template: templates[template]})
            images(m, folder)
            writer(folder, name, m)
            run = tiled2btm(name, "-o", "level.btm", cwd=folder)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(folder, "level.objects.mml")) as f:
                texts.append(f.read().split("\n", 1)[1])  # without the comment line
        self.assertEqual(texts[0], texts[1])
        with open(os.path.join(folder, "mirel_scripts", "main.lua"), "w") as f:
            f.write("""
                video.init(64, 64, "objects")
                local map = tilemap.load("level.btm")
                for _, o in ipairs(tilemap.objects(map)) do
                  print("btm", o.id, o.pos.x, o.pos.y)
                end
                tilemap.free(map)
                video.close()
                local function walk(node, path)
                  print(path .. "=" .. node.value)
                  for _, child in ipairs(node.childs or {}) do
                    walk(child, path .. "/" .. child.name)
                  end
                end
                walk(mml.read("level.objects.mml"), "objects")
            """ + END_GAME)
        run = self.run_in(folder)
        self.assert_clean_exit(run)
        lines = run.stdout.splitlines()
        self.assertEqual([line.split("\t") for line in lines if line.startswith("btm")], [
            ["btm", "1", "32", "48"], ["btm", "2", "64", "16"], ["btm", "5", "16", "48"],
            ["btm", "7", "0", "0"], ["btm", "12", "48", "64"], ["btm", "9", "96", "0"]])
        mml = [line for line in lines if not line.startswith("btm")]
        self.assertEqual(mml, [
            "objects=level.btm",
            "objects/object=1", "objects/object/name=start", "objects/object/type=spawn",
            "objects/object/layer=things", "objects/object/shape=rectangle",
            "objects/object/x=32", "objects/object/y=48.5", "objects/object/width=16",
            "objects/object/height=16", "objects/object/properties=",
            "objects/object/properties/hp=3", "objects/object/properties/speed=2.5",
            "objects/object/properties/boss=true", "objects/object/properties/label=a (b)",
            "objects/object/properties/tint=#ff00ff00", "objects/object/properties/stats=",
            "objects/object/properties/stats/armor=2", "objects/object/properties/stats/inner=",
            "objects/object/properties/stats/inner/deep=x y",
            "objects/object=2", "objects/object/name=p", "objects/object/type=",
            "objects/object/layer=things", "objects/object/shape=point", "objects/object/x=70",
            "objects/object/y=20", "objects/object/width=0", "objects/object/height=0",
            "objects/object=5", "objects/object/name=chest", "objects/object/type=item",
            "objects/object/layer=things", "objects/object/shape=tile", "objects/object/x=16",
            "objects/object/y=64", "objects/object/width=16", "objects/object/height=16",
            "objects/object=7", "objects/object/name=", "objects/object/type=",
            "objects/object/layer=things", "objects/object/shape=polygon",
            "objects/object/x=0.25", "objects/object/y=0", "objects/object/width=0",
            "objects/object/height=0", "objects/object/points=0,0 16,0 0,16",
            "objects/object=12", "objects/object/name=chest", "objects/object/type=item",
            "objects/object/layer=things", "objects/object/shape=tile", "objects/object/x=48",
            "objects/object/y=80", "objects/object/width=16", "objects/object/height=16",
            "objects/object/properties=", "objects/object/properties/gold=7",
            "objects/object/properties/locked=true",
            "objects/object=9", "objects/object/name=sign", "objects/object/type=",
            "objects/object/layer=notes", "objects/object/shape=text", "objects/object/x=100",
            "objects/object/y=10", "objects/object/width=40", "objects/object/height=20",
            "objects/object/text=Hello, world"])

    def test_the_docs_objects_file_is_what_the_converter_writes(self):
        from test_docs import DOCS, LEVEL_OBJECTS_MML
        things = [dict(id=1, name="start", type="spawn", x=32, y=160, width=16, height=16,
                       props=[("facing", "string", "right")]),
                  dict(id=2, name="coin", type="pickup", x=144, y=128, width=16, height=16,
                       props=[("value", "int", 10)])]
        m = dict(width=20, height=15, tile=(16, 16),
                 tilesets=[tileset("a", 1, 0, 4, 8, "art/a.png")],
                 layers=[dict(kind="tile", name="ground", cells={(0, 0): 1}),
                         dict(kind="objects", name="things", objects=things)])
        folder = self.converted(m, args=())
        with open(os.path.join(folder, "level.objects.mml")) as f:
            self.assertEqual(f.read(), LEVEL_OBJECTS_MML)
        self.assertEqual(read_btm(os.path.join(folder, "level.btm"))["objects"],
                         [(1, 2, 10), (2, 9, 8)])  # the objects of the docs' level.btm
        with open(os.path.join(DOCS, "tools.md")) as f:
            self.assertIn(LEVEL_OBJECTS_MML, f.read())

    def test_objects_outside_the_map_are_kept_with_a_warning(self):
        # Tiled's own example orthogonal-outside.tmx has an object 3.7 px left
        # of the map. Outside objects keep their exact place in the objects
        # file; their tile in the BTM is the nearest inside the map.
        things = [dict(id=1, name="edge", x=-3.7, y=20, width=10, height=10),
                  dict(id=2, name="inside", x=16, y=16, width=16, height=16),
                  dict(id=3, name="far", x=-500, y=-90.5, shape="point"),
                  dict(id=4, name="beyond", x=1000, y=70),
                  dict(id=5, name="wide", x=70, y=0, width=16, height=8),
                  dict(id=6, name="low", gid=1, x=16, y=90, width=16, height=16)]
        m = dict(width=5, height=4, tile=(16, 16),
                 tilesets=[tileset("a", 1, 0, 4, 8, "art/a.png")],
                 layers=[dict(kind="tile", name="ground", cells={(0, 0): 1}),
                         dict(kind="objects", name="things", objects=things)])
        for writer, name in [(tiled.write_tmx, "level.tmx"), (tiled.write_tmj, "level.tmj")]:
            with self.subTest(name):
                folder, run = self.convert(m, writer=writer, name=name)
                self.assertEqual(run.returncode, 0, run.stderr)
                warned = [line for line in run.stderr.splitlines()]
                self.assertEqual(len(warned), 5, run.stderr)
                for (id_, label), line in zip([(1, "edge"), (3, "far"), (4, "beyond"),
                                               (5, "wide"), (6, "low")], warned):
                    self.assertTrue(line.startswith(
                        "tiled2btm: WARNING: %s: object %d (%s) lies outside the map"
                        % (name, id_, label)), line)
                self.assertIn("keeps its exact position (-3.7,20)", warned[0])
                btm = read_btm(os.path.join(folder, "level.btm"))
                self.assertEqual(btm["objects"], [(1, 0, 1), (2, 1, 1), (3, 0, 0), (4, 4, 3),
                                                  (5, 4, 0), (6, 1, 3)])
                with open(os.path.join(folder, "level.objects.mml")) as f:
                    text = f.read()
                for field in ["( x -3.7 )", "( x -500 )", "( y -90.5 )", "( x 1000 )",
                              "( y 90 )"]:
                    self.assertIn(field, text)

    def test_tile_objects_stand_on_their_y_in_the_tutorial_and_the_demo(self):
        # A rectangle and a tile object covering the same 16 x 16 square
        # (Tiled stores the tile object by its bottom-left corner): the
        # tutorial's read_objects and the demo's read_things give both the
        # same centre, and skip the entries of the file that are not objects.
        things = [dict(id=1, name="box", type="box", x=32, y=16, width=16, height=16),
                  dict(id=2, name="tile", type="tile", gid=3, x=32, y=32, width=16, height=16)]
        m = dict(width=5, height=4, tile=(16, 16),
                 tilesets=[tileset("a", 1, 0, 4, 8, "art/a.png")],
                 layers=[dict(kind="tile", name="ground", cells={(0, 0): 1}),
                         dict(kind="objects", name="things", objects=things)])
        folder = self.converted(m)
        self.assertEqual(read_btm(os.path.join(folder, "level.btm"))["objects"],
                         [(1, 2, 1), (2, 2, 1)])
        path = os.path.join(folder, "level.objects.mml")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("( objects level.btm\n", '( objects level.btm\n'
                                 '( properties "" ( gravity 600 ) )\n'
                                 '( tiles "" ( tile 1 ( properties "" ( oneway true ) ) ) )\n'
                                 '( oneway 0,0,1 )\n'))
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        readers = []
        for page in sorted(os.listdir(os.path.join(root, "docs", "tutorial"))):
            with open(os.path.join(root, "docs", "tutorial", page)) as f:
                found = re.search(r"^local function read_objects\(path\)\n.*?^end\n", f.read(),
                                  re.S | re.M)
            if found:
                readers.append(found.group(0) + 'local list = read_objects("level.objects.mml")\n')
        self.assertEqual(len(readers), 5)  # steps 4 to 8
        self.assertEqual(len(set(readers)), 1)
        with open(os.path.join(root, "examples", "demo", "mirel_scripts", "play.lua")) as f:
            found = re.search(r"^local function read_things\(\)\n.*?^end\n", f.read(), re.S | re.M)
        readers.append(found.group(0) + "local list = read_things()\n" +
                       "for _, o in ipairs(list) do o.type = o.kind end\n")
        for reader in (readers[0], readers[-1]):
            with open(os.path.join(folder, "mirel_scripts", "main.lua"), "w") as f:
                f.write(reader + """
                    for _, o in ipairs(list) do print(o.type, o.centre.x, o.centre.y) end
                """ + END_GAME)
            run = self.run_in(folder)
            self.assert_clean_exit(run)
            self.assertEqual(run.stdout.split(), ["box", "40", "24", "tile", "40", "24"])

    def test_infinite_map_is_cut_to_its_chunks(self):
        # Chunks of 16 x 16 at (-16,-16), (0,0) and (16,0): a box of 48 x 32
        # tiles from (-16,-16); objects move with it.
        a = tileset("a", 1, 0, 4, 8, "art/a.png")
        cells = {(-3, -2): 1, (0, 0): 2 | tiled.FLIP_V, (20, 5): 3}
        m = dict(width=0, height=0, infinite=True, tile=(16, 16), tilesets=[a], layers=[
            dict(kind="tile", name="l", cells=cells),
            dict(kind="objects", name="o", objects=[dict(id=3, name="at", x=-8, y=4)])])
        for writer, name in [(tiled.write_tmx, "level.tmx"), (tiled.write_tmj, "level.tmj")]:
            with self.subTest(name):
                folder = self.converted(m, writer=writer, name=name, encoding="base64",
                                        compression="zlib")
                btm = read_btm(os.path.join(folder, "level.btm"))
                self.assertEqual((btm["width"], btm["height"]), (48, 32))
                values = btm["layers"][0][1]
                placed = {(i % 48, i // 48) for i, v in enumerate(values) if v}
                self.assertEqual(placed, {(13, 14), (16, 16), (36, 21)})
                self.assertEqual(btm["objects"], [(3, 15, 16)])
                with open(os.path.join(folder, "level.objects.mml")) as f:
                    self.assertIn("( x 248 )", f.read())
        rows = self.shot(folder, "tilemap.set_camera(M, vec2(400, 280)) tilemap.render(M, VP)",
                         size=(640, 480))
        # The camera's centre (400, 280) is drawn at (320, 240): the map's
        # origin at (-80, -40).
        self.assert_cells(rows, m, {(c + 16, r + 16): g for (c, r), g in cells.items()}, -80, -40)

    def test_image_collection_tileset(self):
        # Each tile its own image (all of the map's tile size).
        pics = dict(name="pics", firstgid=1, seed=40, count=2, image=None,
                    tiles={i: dict(image=("pics/t%d.png" % i, 16, 16)) for i in range(2)})
        m = dict(width=2, height=1, tile=(16, 16), tilesets=[pics], layers=[
            dict(kind="tile", name="l", cells={(0, 0): 2 | tiled.FLIP_V, (1, 0): 1})])
        folder = self.make_game("")
        os.makedirs(os.path.join(folder, "pics"))
        for i in range(2):
            write_png(os.path.join(folder, "pics/t%d.png" % i), 16, 16,
                      lambda x, y, i=i: tile_pixel(40 + i, x, y))
        tiled.write_tmj(folder, "level.tmj", m)
        run = tiled2btm("level.tmj", cwd=folder)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_cells(self.shot(folder), m, m["layers"][0]["cells"], 144, 112)

    def test_transparent_colour_is_cut_out(self):
        # A tileset whose magenta pixels are Tiled's transparent colour: the
        # layer below shows through them, in TMX and JSON alike.
        a = tileset("a", 1, 0, 4, 8, "art/a.png")
        keyed = dict(name="k", firstgid=9, seed=0, columns=1, count=1, image="art/k.png",
                     imagesize=(16, 16), trans="ff00ff")
        m = dict(width=1, height=1, tile=(16, 16), tilesets=[a, keyed], layers=[
            dict(kind="tile", name="under", cells={(0, 0): 3}),
            dict(kind="tile", name="over", cells={(0, 0): 9})])
        for writer, name in [(tiled.write_tmx, "level.tmx"), (tiled.write_tmj, "level.tmj")]:
            folder = self.make_game("")
            images(m, folder)  # a.png; k.png is drawn over below
            write_png(os.path.join(folder, "art/k.png"), 16, 16,
                      lambda x, y: MAGENTA if x < 8 else (200, 100, 50, 255))
            writer(folder, name, m)
            run = tiled2btm(name, "-o", "level.btm", cwd=folder)
            self.assertEqual(run.returncode, 0, run.stderr)
            rows = self.shot(folder)
            for y in range(16):
                for x in range(16):
                    want = placed_pixel(m, 3, x, y) if x < 8 else (200, 100, 50, 255)
                    self.assertEqual(rows[112 + y][152 + x], want, (name, x, y))

    def test_big_tileset_is_cut_into_several_textures(self):
        # 1200 different tiles (40 x 30 with margin and spacing), all placed:
        # more than one 32 x 32 texture holds, so two are written.
        a = tileset("big", 1, 0, 40, 1200, "art/big.png", margin=1, spacing=1)
        cells = {(c, r): 1 + c + 40 * r for c in range(40) for r in range(30)}
        m = dict(width=40, height=30, tile=(16, 16), tilesets=[a],
                 layers=[dict(kind="tile", name="all", cells=cells)])
        folder = self.converted(m)
        btm = read_btm(os.path.join(folder, "level.btm"))
        self.assertEqual(btm["tilesets"], [("level_1.png", []), ("level_2.png", [])])
        self.assertEqual(read_png(os.path.join(folder, "level_1.png"))[:2], (512, 512))
        self.assertEqual(read_png(os.path.join(folder, "level_2.png"))[:2], (512, 128))
        rows = self.shot(folder, size=(640, 480))
        self.assert_cells(rows, m, cells, 0, 0)


def small_map(**extra):
    """2 x 2 tiles of tileset a, all tile 1."""
    m = dict(width=2, height=2, tile=(16, 16), tilesets=[tileset("a", 1, 0, 4, 8, "art/a.png")],
             layers=[dict(kind="tile", name="l", cells={(c, r): 1 for c in range(2)
                                                        for r in range(2)})])
    m.update(extra)
    return m


def with_tileset(**changes):
    m = small_map()
    m["tilesets"][0].update(changes)
    return m


def with_layers(*layers):
    m = small_map()
    m["layers"] = m["layers"] + list(layers)
    return m


def edit(name, old, new):
    """A step after writing: replaces text in one of the written files."""
    def step(folder):
        path = os.path.join(folder, name)
        with open(path) as f:
            text = f.read()
        assert old in text, (old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new))
    return step


def overwrite(name, text):
    def step(folder):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    return step


def collection(sizes):
    """An image-collection tileset: tile i its own image of sizes[i]."""
    tiles = {i: dict(image=("t%d.png" % i, w, h)) for i, (w, h) in enumerate(sizes)}
    return dict(name="pics", firstgid=1, seed=0, count=len(sizes), tiles=tiles, image=None,
                tile=max(sizes))


DEEP = 100000  # deep enough to overflow the stack of a reader that recursed without bound


def nested_xml_properties(depth):
    """Class properties, each holding the next, depth levels deep."""
    return ('<properties><property name="p" type="class">' * depth +
            "</property></properties>" * depth)


def file_contents(folder):
    """{path: bytes} of every file under folder."""
    out = {}
    for d, _, files in os.walk(folder):
        for f in files:
            with open(os.path.join(d, f), "rb") as handle:
                out[os.path.relpath(os.path.join(d, f), folder)] = handle.read()
    return out


# (label, map, options of the writer, a step after writing, tiled2btm's
# arguments, what the message says)
REFUSED = [
    ("isometric", small_map(orientation="isometric"), {}, None, (),
     "level.tmx: isometric orientation is not supported (only orthogonal maps)"),
    ("staggered", small_map(orientation="staggered"), {}, None, (), "staggered orientation"),
    ("hexagonal", small_map(orientation="hexagonal"), {"writer": tiled.write_tmj,
                                                       "name": "level.tmj"}, None, (),
     "level.tmj: hexagonal orientation is not supported"),
    ("tile size", with_tileset(tile=(16, 32), imagesize=(64, 128)), {}, None, (),
     "level.tmx: tileset a: its tiles are 16x32 pixels, the map's are 16x16"),
    ("tile offset", with_tileset(offset=(0, 4)), {}, None, (),
     "tileset a: it has a tile offset (0,4), which is not supported"),
    ("collection sizes", small_map(tilesets=[collection([(16, 16), (8, 16)])]), {}, None, (),
     "tileset pics: an image collection with tiles of different sizes (16x16 and 8x16"),
    ("collection tile size", small_map(tilesets=[collection([(32, 32), (32, 32)])]), {}, None, (),
     "tileset pics: its tiles are 32x32 pixels, the map's are 16x16"),
    ("image layer", with_layers(dict(kind="image", name="sky")), {}, None, (),
     "level.tmx: image layer sky: image layers are not supported"),
    ("17 layers", with_layers(*[dict(kind="tile", name="l%d" % i, cells={(0, 0): 1})
                                for i in range(16)]), {}, None, (),
     "level.tmx: 17 drawn tile layers; the runtime draws at most 16"),
    ("layer offset", with_layers(dict(kind="tile", name="moved", offset=(4, 0), cells={})), {},
     None, (), "layer moved is drawn with an offset (4,0 pixels)"),
    ("missing image", small_map(), {}, lambda folder: os.remove(os.path.join(folder, "art/a.png")),
     (), "art/a.png: cannot be read"),
    ("not an image", with_tileset(image="art/a.txt"), {}, overwrite("art/a.txt", "text"), (),
     "art/a.txt: not a readable image"),
    ("image too small", with_tileset(count=12), {}, None, (),
     "tileset a: its image art/a.png (64x32) does not hold 12 tiles of 16x16 in 4 columns"),
    ("missing tileset file", with_tileset(external="sets/a.tsx", image="../art/a.png"), {},
     lambda folder: os.remove(os.path.join(folder, "sets/a.tsx")), (),
     "sets/a.tsx: cannot be read"),
    ("broken tileset file", with_tileset(external="sets/a.tsx", image="../art/a.png"), {},
     overwrite("sets/a.tsx", "<tileset"), (), "sets/a.tsx: not a readable XML file"),
    ("broken XML", small_map(), {}, overwrite("level.tmx", "<map><layer>"), (),
     "level.tmx: not a readable XML file"),
    ("not a map", small_map(), {}, overwrite("level.tmx", "<tileset/>"), (),
     "level.tmx: not a Tiled map (no <map> element)"),
    ("broken JSON", small_map(), {"writer": tiled.write_tmj, "name": "level.tmj"},
     overwrite("level.tmj", '{"width": '), (), "level.tmj: not a readable JSON object"),
    ("missing map", small_map(), {}, None, ("nothing.tmx",), "nothing.tmx: cannot be read"),
    ("short data", small_map(), {}, edit("level.tmx", "1,1,1,1", "1,1,1"), (),
     "level.tmx: layer l: the data holds 3 tiles, 4 expected"),
    ("bad CSV", small_map(), {}, edit("level.tmx", "1,1,1,1", "1,x,1,1"), (),
     "layer l: the CSV data holds something other than tile numbers"),
    ("bad base64", small_map(), {"encoding": "base64"},
     edit("level.tmx", 'encoding="base64">', 'encoding="base64">*'), (),
     "layer l: the base64 data holds the character '*'"),
    ("damaged zlib", small_map(), {"encoding": "base64", "compression": "zlib"},
     edit("level.tmx", 'compression="zlib">\n', 'compression="zlib">\nAAAA'), (),
     "layer l: the compressed data is damaged (zlib/gzip)"),
    ("damaged zstd", small_map(), {"encoding": "base64", "compression": "zstd"},
     edit("level.tmx", 'compression="zstd">\n', 'compression="zstd">\nAAAA'), (),
     "layer l: the compressed data is damaged (zstd: "),
    ("unknown compression", small_map(), {"encoding": "base64", "compression": "zlib"},
     edit("level.tmx", 'compression="zlib"', 'compression="lz4"'), (),
     "layer l: the compression \"lz4\" is not supported (zlib, gzip, zstd)"),
    ("unknown tile", with_layers(dict(kind="tile", name="odd", cells={(1, 1): 50})), {}, None, (),
     "level.tmx: layer odd at (1,1) holds the tile 50, which no tileset has"),
    ("tile size not a power of two", small_map(tile=(24, 24)), {}, None, (),
     "level.tmx: tiles of 24x24 pixels; the runtime's tileset textures need power-of-two tile "
     "sizes"),
    ("missing template", with_layers(dict(kind="objects", name="o", objects=[
        dict(id=4, x=0, y=0, template="chest.tx")])), {}, None, (), "chest.tx: cannot be read"),
    ("not a template", with_layers(dict(kind="objects", name="o", objects=[
        dict(id=4, x=0, y=0, template="chest.tx")])), {}, overwrite("chest.tx", "<object/>"), (),
     "chest.tx: not a Tiled object template"),
    ("deep properties", with_layers(dict(kind="objects", name="o", objects=[
        dict(id=4, x=0, y=0)])), {},
     edit("level.tmx", '<object id="4" x="0" y="0"/>', '<object id="4" x="0" y="0">' +
          nested_xml_properties(DEEP) + "</object>"), (),
     "level.tmx: object layer o: object 4: properties nested deeper than 32 levels"),
    ("deep class properties", with_layers(dict(kind="objects", name="o", objects=[
        dict(id=4, x=0, y=0, props=[("c", "class", [("x", "string", "1")])])])),
     {"writer": tiled.write_tmj, "name": "level.tmj"},
     edit("level.tmj", '"x": "1"', '"x": ' + '{"x": ' * DEEP + "1" + "}" * DEEP), (),
     "level.tmj: object layer o: object 4: properties nested deeper than 32 levels"),
    ("deep groups", small_map(), {},
     edit("level.tmx", "</map>", '<group name="g">' * DEEP + "</group>" * DEEP + "</map>"), (),
     "level.tmx: group g: groups nested deeper than 32 levels"),
    ("output is a tileset image", small_map(), {}, None, ("-o", "art/a.btm"),
     "art/a.png: is also an input; writing it would destroy it"),
    ("output is the map", small_map(), {}, None, ("-o", "level.tmx"),
     "level.tmx: is also an input"),
    ("map is a folder", small_map(), {}, None, ("art",), "art: is a folder, not a file"),
    ("map is a device", small_map(), {}, None, ("/dev/zero",),
     "/dev/zero: is not a file (a device or a socket)"),
    ("tileset image is a device", small_map(), {},
     edit("level.tmx", 'source="art/a.png"', 'source="/dev/zero"'), (),
     "/dev/zero: is not a file"),
    ("tileset file is a folder", with_tileset(external="sets/a.tsx", image="../art/a.png"), {},
     lambda folder: (os.remove(os.path.join(folder, "sets/a.tsx")),
                     os.mkdir(os.path.join(folder, "sets/a.tsx"))), (),
     "sets/a.tsx: is a folder, not a file"),
    ("spacing near 2^31", with_tileset(spacing=2 ** 31 - 8), {}, None, (),
     "tileset a: its image art/a.png"),
    ("whole number out of range", small_map(), {"writer": tiled.write_tmj, "name": "level.tmj"},
     edit("level.tmj", '"width": 2,', '"width": 4294967298,'), (),
     "level.tmj: \"width\" is out of range"),
    ("long texture name", small_map(), {}, None, ("-o", "level.btm", "--prefix", "x" * 56 + "/"),
     "the texture name " + "x" * 56 + "/level.png stored in the map is 66 bytes long; the "
     "runtime takes at most 63"),
    ("absolute output", small_map(), {}, None, ("-o", "/level.btm"),
     "/level.btm: the textures would be named by an absolute path; run tiled2btm from the game "
     "folder with a relative -o, or give --prefix"),
    ("missing output folder", small_map(), {}, None, ("-o", "maps/level.btm"),
     "maps: no such folder"),
    ("map too large", small_map(), {},
     edit("level.tmx", 'width="2" height="2" tile', 'width="3000" height="3000" tile'), (),
     "level.tmx: a map of 3000x3000 tiles (at least 1x1 and at most 4194304 tiles)"),
    ("empty infinite map", small_map(infinite=True, layers=[]), {}, None, (),
     "level.tmx: an infinite map without any tiles"),
    ("long animation", small_map(tilesets=[tileset("a", 1, 0, 4, 8, "art/a.png", tiles={
        0: dict(animation=[(1, 1), (2, 2000)])})]), {}, None, (),
     "tileset a: tile 0's animation needs 2001 frames of 1 ms (the greatest common duration), "
     "more than the 1024 tiles one texture holds"),
    ("turned tall tiles", small_map(tile=(16, 32), tilesets=[dict(
        tileset("a", 1, 0, 4, 8, "art/a.png"), tile=(16, 32), imagesize=(64, 64))], layers=[
            dict(kind="tile", name="l", cells={(1, 0): 2 | tiled.FLIP_D})]), {}, None, (),
     "level.tmx: layer l at (1,0) holds a rotated (diagonally flipped) tile; that needs square "
     "tiles, the map's are 16x32"),
    ("output is a folder", small_map(), {},
     lambda folder: os.mkdir(os.path.join(folder, "level.btm")), (), "level.btm: is a folder"),
]


class Tiled2BtmRefusalTest(unittest.TestCase):
    def test_refused_inputs_say_why_and_leave_nothing(self):
        for label, m, options, step, args, message in REFUSED:
            with self.subTest(label):
                folder = tempfile.mkdtemp(prefix="tiled2btm-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                images(m, folder)
                for ts in m["tilesets"]:
                    for info in ts.get("tiles", {}).values():
                        if info.get("image"):
                            name, w, h = info["image"]
                            write_png(os.path.join(folder, name), w, h, lambda x, y: MAGENTA)
                options = dict(options)
                writer = options.pop("writer", tiled.write_tmx)
                name = options.pop("name", "level.tmx")
                writer(folder, name, m, **options)
                if step:
                    step(folder)
                before = file_contents(folder)
                run = tiled2btm(*(args if args and not args[0].startswith("-") else
                                  (name,) + tuple(args)), cwd=folder)
                self.assertEqual(run.returncode, 1, run.stderr[-300:])
                self.assertTrue(run.stderr.startswith("tiled2btm: "), run.stderr[-300:])
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertTrue(file_contents(folder) == before, "files changed")

    def test_usage(self):
        run = tiled2btm("--help", cwd=".")
        self.assertEqual(run.returncode, 0)
        self.assertIn("example:", run.stdout)
        self.assertIn("tiled2btm ../art/level1.tmx -o maps/level1.btm", run.stdout)
        for args in [(), ("a.tmx", "b.tmx"), ("--frobnicate", "a.tmx"), ("a.tmx", "-o")]:
            run = tiled2btm(*args, cwd=".")
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("(see tiled2btm --help)", run.stderr)


if __name__ == "__main__":
    unittest.main()
