"""The tilemap module: BTM files written by btm.py, loaded by the real
runtime and drawn through the camera under Xvfb (screenshot pixels); the
transforms, point and rectangle collision, rays and swept rectangles as
tables of cases; objects; every fatal load error and script error."""
import math
import unittest

from btm import btm, value
from tarnix_test import END_GAME, WindowTest, read_png, screenshot_scene, write_png


def tile_colour(i):
    """Tile i of tileset a.png (64 x 32: 4 x 2 tiles of 16 pixels)."""
    return (20 + 25 * i, 40 + 10 * i, 200 - 20 * i)


def b_colour(i):
    """Tile i of tileset b.png (32 x 16: 2 x 1 tiles)."""
    return (250, 250 - 100 * i, 0)


def a_png(path):
    write_png(path, 64, 32, lambda x, y: tile_colour(x // 16 + 4 * (y // 16)) + (255,))


def b_png(path):
    write_png(path, 32, 16, lambda x, y: b_colour(x // 16) + (255,))


# The main fixture: 8 x 6 tiles of 16 pixels (128 x 96), two tilesets, two
# layers, a wall in column 4 (rows 1-3) and solid tiles (1,4) and (6,0).
GROUND = {(c, r): value(0, 1) for c in range(8) for r in range(6)}
GROUND.update({(0, 0): value(0, 2), (7, 5): value(1, 1)})
del GROUND[(2, 2)]
TOP = {(1, 0): value(0, 3), (5, 5): value(0, 4)}
SOLID = [(4, 1), (4, 2), (4, 3), (1, 4), (6, 0)]
MAP = btm((16, 16), 8, 6, tilesets=[("a.png", [(2, 4, 7)]), ("b.png", [])],
          objects=[(7, 2, 3), (300, 0, 5)], layers=[("ground", GROUND), ("top", TOP)],
          solid=SOLID)


# A map for one-way cells: 8 x 8 open tiles, a platform of one-way cells in
# row 3, columns 1-3 (x 16-64, its top at y 48), and a column of two
# one-way cells (6,2) and (6,3), one platform with its top at y 32. The
# cells come from the objects file beside it, as tiled2btm writes it.
ONEWAY_MAP = btm((16, 16), 8, 8, tilesets=[("a.png", [])],
                 layers=[("l", {(c, r): value(0, 1) for c in range(8) for r in range(8)})])
ONEWAY_OBJECTS = "( objects ow.btm ( oneway \"1,3,3 6,2,1 6,3,1\" ) )\n"


def files(**extra):
    out = {"map.btm": MAP, "a.png": a_png, "b.png": b_png}
    out.update(extra)
    return out


class TilemapTest(WindowTest):
    def shot(self, render, setup="", extra=None):
        run = self.run_game(f"""
            video.init(320, 240, "tiles")
            M = tilemap.load("map.btm")
            VP = rect(0, 0, 320, 240)
            {setup}
            {screenshot_scene(render)}
            function game_close() tilemap.free(M) if W then tex.free(W) end video.close() end
        """, files(**(extra or {})))
        self.assert_clean_exit(run)
        return read_png(run.path("shot.png"))[2]

    def values(self, lua, extra=None):
        """Runs lua (which prints "key<TAB>numbers...") after loading the map;
        returns {key: [float, ...]}."""
        run = self.run_game(f"""
            video.init(64, 64, "tiles")
            M = tilemap.load("map.btm")
            VP = rect(0, 0, 320, 240)
            local function v(p) return string.format("%.5f\\t%.5f", p.x, p.y) end
            local function r(q) return string.format("%.5f\\t%.5f\\t%.5f\\t%.5f", q.l, q.t, q.r, q.b) end
            {lua}
            tilemap.free(M)
            video.close()
        """ + END_GAME, files(**(extra or {})))
        self.assert_clean_exit(run)
        out = {}
        for line in run.stdout.splitlines():
            key, *rest = line.split("\t")
            out[key] = [float(x) if x not in ("true", "false") else x for x in rest]
        return out

    def assert_pixel(self, rows, x, y, rgb, msg=""):
        self.assertEqual(rows[y][x][:3], rgb, "%s at (%d, %d)" % (msg, x, y))

    def test_fresh_map_renders_centred_with_layers_and_tilesets(self):
        rows = self.shot("tilemap.render(M, VP, 0)")
        # The map's centre (64, 48) is at the viewport's centre (160, 120):
        # tile (c, r) has its centre at (104 + 16c, 80 + 16r).
        centre = lambda c, r: (104 + 16 * c, 80 + 16 * r)
        cases = [
            ((0, 0), tile_colour(2)),
            ((1, 0), tile_colour(3)),   # the second layer draws over the first
            ((3, 3), tile_colour(1)),
            ((2, 2), (0, 0, 0)),        # empty in every layer
            ((7, 5), b_colour(1)),      # the second tileset
            ((5, 5), tile_colour(4)),   # animated, time 0: its own tile
        ]
        for cell, rgb in cases:
            self.assert_pixel(rows, *centre(*cell), rgb, cell)
        # The map's edges: 96..224 x 72..168, nothing outside.
        self.assert_pixel(rows, 96, 72, tile_colour(2))
        self.assert_pixel(rows, 95, 72, (0, 0, 0))
        self.assert_pixel(rows, 223, 167, b_colour(1))
        self.assert_pixel(rows, 224, 167, (0, 0, 0))
        self.assert_pixel(rows, 223, 168, (0, 0, 0))

    def test_camera_zoom_and_rotation(self):
        rows = self.shot("tilemap.render(M, VP, 0)",
                         setup="tilemap.set_camera(M, vec2(8, 8), 2, math.pi / 2)")
        # Tile (0,0)'s centre is the camera centre; tiles are 32 pixels, and
        # a quarter turn clockwise puts the tile right of it (1,0) below it
        # and the tile below it (0,1) on its left.
        self.assert_pixel(rows, 160, 120, tile_colour(2))
        self.assert_pixel(rows, 160, 152, tile_colour(3))
        self.assert_pixel(rows, 128, 120, tile_colour(1))
        self.assert_pixel(rows, 160 + 14, 120 + 14, tile_colour(2))
        self.assert_pixel(rows, 160 + 14, 120 - 20, (0, 0, 0))  # above tile (0,0): outside the map

    def test_tile_animation_follows_time(self):
        # One row: stored tiles 4, 7 and 3; tiles 4-7 animate with frames of 2.
        row_map = btm((16, 16), 3, 1, tilesets=[("a.png", [(2, 4, 7)])],
                      layers=[("l", {(0, 0): 4, (1, 0): 7, (2, 0): 3})])
        times = [0, 4, 8, 5, 1e9]
        render = "\n".join(
            "tilemap.set_camera(M, vec2(24, 98 - 30 * %d)) tilemap.render(M, VP, %r)" % (i, t)
            for i, t in enumerate(times))
        rows = self.shot(render, extra={"map.btm": row_map})
        for i, t in enumerate(times):
            f = int(t // 2)
            expect = [(0 + f) % 4 + 4, (3 + f) % 4 + 4, 3]
            for col in range(3):
                self.assert_pixel(rows, 144 + 16 * col, 30 + 30 * i, tile_colour(expect[col]),
                                  "time %r, tile %d" % (t, col))

    def test_layers_go_to_their_draw_layers(self):
        # A white rect on draw layer 0 lies under the map's second layer; one
        # on draw layer 1 covers the first layer's tiles.
        rows = self.shot("""
            tilemap.render(M, VP, 0)
            video.draw_rect(W, 0, rect(116, 76, 124, 84))
            video.draw_rect(W, 1, rect(100, 92, 108, 100))
        """, setup='W = tex.load("w.png")',
                         extra={"w.png": lambda p: write_png(p, 2, 2, lambda x, y: (255,) * 4)})
        self.assert_pixel(rows, 120, 80, tile_colour(3))   # (1,0): the second layer on top
        self.assert_pixel(rows, 104, 96, (255, 255, 255))  # (0,1): the first layer under it
        self.assert_pixel(rows, 110, 96, tile_colour(1))

    def test_transforms_and_round_trips(self):
        got = self.values("""
            print("p0", v(tilemap.world2screen(M, VP, vec2(0, 0))))
            print("r0", r(tilemap.world2screen(M, VP, rect(0, 0, 16, 16))))
            print("s0", v(tilemap.screen2world(M, rect(50, 50, 370, 290), vec2(160, 120))))
            local c, z, a = tilemap.camera(M)
            print("cam", v(c), z, a)
            tilemap.set_camera(M, vec2(30, 40), 1.7, 0.6)
            tilemap.set_camera(M, vec2(31, 41))
            c, z, a = tilemap.camera(M)
            print("cam2", v(c), z, a)
            print("rz", r(tilemap.world2screen(M, VP, rect(31, 41, 51, 51))))
            print("sz", r(tilemap.screen2world(M, VP, rect(150, 110, 170, 130))))
            for i, p in ipairs({vec2(0, 0), vec2(-50, 300), vec2(1000.5, -3.25)}) do
              local back = tilemap.screen2world(M, VP, tilemap.world2screen(M, VP, p))
              print("rt" .. i, v(back))
              local q = tilemap.world2screen(M, VP, tilemap.screen2world(M, VP, p))
              print("tr" .. i, v(q))
            end
        """)
        self.assertEqual(got["p0"], [96, 72])
        self.assertEqual(got["r0"], [96, 72, 112, 88])
        self.assertEqual(got["s0"], [64, 48])       # the viewport's left and top do not enter
        self.assertEqual(got["cam"], [64, 48, 1, 0])
        self.assertEqual(got["cam2"][:2], [31, 41])  # a centre only keeps zoom and rotation
        self.assertAlmostEqual(got["cam2"][2], 1.7, places=5)
        self.assertAlmostEqual(got["cam2"][3], 0.6, places=5)
        # Rectangles keep their axes; the size scales with the zoom.
        centre = (160 + 1.7 * (10 * math.cos(.6) - 5 * math.sin(.6)),
                  120 + 1.7 * (10 * math.sin(.6) + 5 * math.cos(.6)))
        self.assertAlmostEqual((got["rz"][0] + got["rz"][2]) / 2, centre[0], places=3)
        self.assertAlmostEqual((got["rz"][1] + got["rz"][3]) / 2, centre[1], places=3)
        self.assertAlmostEqual(got["rz"][2] - got["rz"][0], 20 * 1.7, places=3)
        self.assertAlmostEqual(got["rz"][3] - got["rz"][1], 10 * 1.7, places=3)
        self.assertAlmostEqual(got["sz"][2] - got["sz"][0], 20 / 1.7, places=3)
        self.assertAlmostEqual((got["sz"][0] + got["sz"][2]) / 2, 31, places=3)
        self.assertAlmostEqual((got["sz"][1] + got["sz"][3]) / 2, 41, places=3)
        for key, p in (("1", (0, 0)), ("2", (-50, 300)), ("3", (1000.5, -3.25))):
            for kind in ("rt", "tr"):
                self.assertAlmostEqual(got[kind + key][0], p[0], delta=1e-3)
                self.assertAlmostEqual(got[kind + key][1], p[1], delta=1e-3)

    def test_point_and_rect_collision(self):
        cases = {
            "vec2(-5, 8)": "false",        # truncation toward zero: column 0
            "vec2(-20, 8)": "true",        # outside the map
            "vec2(70, 20)": "true",        # (4,1)
            "vec2(63.9, 20)": "false",
            "vec2(128, 10)": "true",
            "vec2(127.9, 95.9)": "false",
            "vec2(8, 96)": "true",
            "rect(0, 64, 16, 80)": "false",  # tile (0,4) only
            "rect(1, 64, 17, 80)": "true",   # also (1,4)
            "rect(15, 64, 16, 65)": "false",  # one pixel
            "rect(16, 64, 17, 65)": "true",
            "rect(50, 10, 64, 70)": "false",  # column 3, rows 0-4
            "rect(50, 10, 65, 70)": "true",   # reaches x = 64
            "rect(0, 0, 128, 10)": "true",    # (6,0) on the top row
            "rect(0, 16, 64, 64)": "false",
            "rect(-1, 16, 10, 20)": "false",  # x = -1 is column 0
            "rect(-17, 16, 10, 20)": "true",
        }
        lua = "\n".join('print(%r, tostring(tilemap.collide(M, %s)))' % (e, e) for e in cases)
        got = self.values(lua)
        for expr, expect in cases.items():
            self.assertEqual(got[expr], [expect], expr)

    def test_rays(self):
        cases = [
            ((8, 8), (40, 8), (40, 8)),        # free up to its end
            ((70, 20), (10, 20), (70, 20)),    # starts in a solid tile
            ((8, 8), (8, -50), (8, 0)),        # leaves the map: its border
            ((8, 8), (-30, 8), (0, 8)),
            ((40, 24), (100, 24), (64, 24)),   # enters the wall
            ((40, 32), (100, 32), (64, 32)),   # horizontal, on a row edge
            ((64, 90), (64, 0), (64, 64)),     # vertical, on a column edge
            ((100, 48), (20, 48), (80, 48)),   # leftwards into the wall's right side
            ((8, 8), (8, 8), (8, 8)),          # no length
            ((70, 20), (70, 20), (70, 20)),
            ((-20, 8), (40, 8), (-20, 8)),     # starts outside
            ((88, 8), (120, 40), (120, 40)),   # through corners: y first, past (6,0)
            ((8, 40), (60, 92), (32, 64)),     # through corners: y first, into (1,4)
        ]
        lua = "\n".join('print("%d", v(tilemap.raycast(M, vec2(%r, %r), vec2(%r, %r))))'
                        % (i, *a, *b) for i, (a, b, _) in enumerate(cases))
        got = self.values(lua)
        for i, (a, b, expect) in enumerate(cases):
            self.assertAlmostEqual(got[str(i)][0], expect[0], delta=1e-3, msg=(a, b))
            self.assertAlmostEqual(got[str(i)][1], expect[1], delta=1e-3, msg=(a, b))

    def test_swept_rectangles(self):
        cases = [
            ("rect(0, 0, 16, 16)", (0, 0), (0, 0)),      # no movement: no cast
            ("rect(0, 0, 16, 16)", (8, 8), (8, 8)),      # free everywhere
            ("rect(40, 20, 56, 36)", (20, 0), (8, 0)),   # into the wall
            ("rect(16, 40, 32, 56)", (0, 20), (0, 8)),   # onto (1,4)
            ("rect(66, 20, 70, 24)", (5, 0), (0, 0)),    # starts inside a solid tile
            ("rect(40, 40, 56, 56)", (20, 20), (8, 8)),  # diagonal: the wall stops it
            ("rect(90, 40, 106, 56)", (-20, 0), (-10, 0)),  # leftwards onto the wall's side
            ("rect(20, 20, 21, 21)", (0, -50), (0, -20)),  # one pixel, up to the border
            ("rect(20, 20, 21, 21)", (-50, 0), (-20, 0)),
        ]
        lua = "\n".join('print("%d", v(tilemap.collide_swept(M, %s, vec2(%r, %r))))'
                        % (i, r, *o) for i, (r, o, _) in enumerate(cases))
        got = self.values(lua)
        for i, (r, o, expect) in enumerate(cases):
            self.assertAlmostEqual(got[str(i)][0], expect[0], delta=1e-3, msg=(r, o))
            self.assertAlmostEqual(got[str(i)][1], expect[1], delta=1e-3, msg=(r, o))

    def test_free_moves_come_back_exactly_and_huge_boxes_are_bounded(self):
        got = self.values('''
            for i, o in ipairs({vec2(1.1, 0), vec2(0, -2.3), vec2(0.7, 0.3), vec2(1e-7, 0)}) do
              local moved = tilemap.collide_swept(M, rect(20, 20, 36, 36), o)
              print("free" .. i, tostring(moved.x == o.x and moved.y == o.y))
            end
            -- blocked: the wall at x = 64
            local o = vec2(12.3, 0)
            print("blocked", tostring(tilemap.collide_swept(M, rect(40, 20, 56, 36), o) == o))
            -- boxes far larger than the map reach outside it: no move, at
            -- once (one ray per tile of their size would take minutes)
            print("huge1", v(tilemap.collide_swept(M, rect(20, 20, 1e10, 36), vec2(0, 5))))
            print("huge2", v(tilemap.collide_swept(M, rect(20, 20, 1e30, 1e30), vec2(3, 5))))
            print("huge3", v(tilemap.collide_swept(M, rect(-1e30, -1e30, 36, 36), vec2(-3, 0))))
        ''')
        for i in range(1, 5):
            self.assertEqual(got["free%d" % i], ["true"])
        self.assertEqual(got["blocked"], ["false"])
        for key in ("huge1", "huge2", "huge3"):
            self.assertEqual(got[key], [0, 0], key)

    def test_objects(self):
        got = self.values("""
            for i, o in ipairs(tilemap.objects(M)) do print("o" .. i, o.id, v(o.pos)) end
            local E = tilemap.load("empty.btm")
            print("empty", #tilemap.objects(E))
            tilemap.free(E)
        """, extra={"empty.btm": btm((16, 8), 2, 2, collision=b"\0")})
        self.assertEqual(got["o1"], [7, 32, 48])
        self.assertEqual(got["o2"], [300, 0, 80])
        self.assertEqual(got["empty"], [0])

    def test_script_errors(self):
        prelude = """
            video.init(64, 64, "errors")
            M = tilemap.load("map.btm")
            F = tilemap.load("map.btm")
            tilemap.free(F)
            VP = rect(0, 0, 64, 64)
            T = tex.load("a.png")
        """
        count = "wrong number of arguments provided to tilemap.%s; got %d, expected %d"
        self.check_errors({
            "tilemap.load()":
                "wrong number of arguments provided to tilemap.load; got 0, expected 1 or 2",
            "tilemap.load(1, 2, 3)":
                "wrong number of arguments provided to tilemap.load; got 3, expected 1 or 2",
            "tilemap.load('map.btm', {})":
                "bad argument #2 to 'tilemap.load' (string expected, got table)",
            "tilemap.free()": count % ("free", 0, 1),
            "tilemap.free(5)": "bad argument #1 to 'tilemap.free' (tilemap handle expected, got number)",
            "tilemap.free(T)": "bad argument #1 to 'tilemap.free' (tilemap handle expected, got userdata)",
            "tilemap.free(F)": "invalid tilemap handle passed to tilemap.free",
            "tilemap.camera(F)": "invalid tilemap handle passed to tilemap.camera",
            "tilemap.camera(M, 1)": count % ("camera", 2, 1),
            "tilemap.set_camera(M)": "wrong number of arguments provided to tilemap.set_camera",
            "tilemap.set_camera(M, vec2(), 1, 2, 3)": "wrong number of arguments provided to tilemap.set_camera",
            "tilemap.set_camera(M, 5)": "bad pos passed to tilemap.set_camera",
            "tilemap.set_camera(M, vec2(1, 2), 'x')":
                "bad argument #3 to 'tilemap.set_camera' (number expected, got string)",
            "tilemap.set_camera(M, vec2(1, 2), 2, {})":
                "bad argument #4 to 'tilemap.set_camera' (number expected, got table)",
            "(tilemap.camera(M)).x": "ok",
            "tilemap.set_camera(F, vec2())": "invalid tilemap handle passed to tilemap.set_camera",
            "tilemap.objects()": count % ("objects", 0, 1),
            "tilemap.objects(F)": "invalid tilemap handle passed to tilemap.objects",
            "tilemap.render(M)": "wrong number of arguments provided to tilemap.render",
            "tilemap.render(M, VP, 1, 2)": "wrong number of arguments provided to tilemap.render",
            "tilemap.render(M, 5)": "bad viewport passed to tilemap.render",
            "tilemap.render(M, VP, 'x')": "bad argument #3 to 'tilemap.render' (number expected, got string)",
            "tilemap.render(M, VP)": "ok",
            "tilemap.render(F, VP)": "invalid tilemap handle passed to tilemap.render",
            "tilemap.collide(M)": count % ("collide", 1, 2),
            "tilemap.collide(M, 'x')": "bad point/rect passed to tilemap.collide",
            "tilemap.collide(F, vec2())": "invalid tilemap handle passed to tilemap.collide",
            "tilemap.raycast(M, vec2())": count % ("raycast", 2, 3),
            "tilemap.raycast(M, vec2(), 5)": "bad start/end passed to tilemap.raycast",
            "tilemap.raycast(M, rect(), vec2())": "bad start/end passed to tilemap.raycast",
            "tilemap.collide_swept(M, rect())": count % ("collide_swept", 2, 3),
            "tilemap.collide_swept(M, vec2(), vec2())": "bad rect/offset passed to tilemap.collide_swept",
            "tilemap.collide_swept(M, rect(), rect())": "bad rect/offset passed to tilemap.collide_swept",
            "tilemap.collide_swept(M, rect(0, 0, 1/0, 16), vec2(1, 0))":
                "bad rect/offset passed to tilemap.collide_swept",
            "tilemap.collide_swept(M, rect(-1/0, 0, 16, 16), vec2(1, 0))":
                "bad rect/offset passed to tilemap.collide_swept",
            "tilemap.collide_swept(M, rect(0, 0, 16, 16), vec2(0/0, 1))":
                "bad rect/offset passed to tilemap.collide_swept",
            "tilemap.collide_swept(M, rect(0, 0, 16, 16), vec2(1, 1e39))":
                "bad rect/offset passed to tilemap.collide_swept",
            "tilemap.world2screen(M, VP)": count % ("world2screen", 2, 3),
            "tilemap.world2screen(M, 5, vec2())": "bad viewport passed to tilemap.world2screen",
            "tilemap.world2screen(M, VP, 'x')": "bad rect/point passed to tilemap.world2screen",
            "tilemap.screen2world(M, VP, 1, 2)": count % ("screen2world", 4, 3),
            "tilemap.screen2world(M, vec2(), vec2())": "bad viewport passed to tilemap.screen2world",
            "tilemap.screen2world(M, VP, {})": "bad rect/point passed to tilemap.screen2world",
            "tilemap.screen2world(F, VP, vec2())": "invalid tilemap handle passed to tilemap.screen2world",
            "tilemap.size()": count % ("size", 0, 1),
            "tilemap.size(F)": "invalid tilemap handle passed to tilemap.size",
            "tilemap.get(M, 0, 1)": count % ("get", 3, 4),
            "tilemap.get(M, 'sky', 1, 1)": 'no layer "sky" in the map passed to tilemap.get',
            "tilemap.get(M, 2, 1, 1)": "no layer 2 in the map passed to tilemap.get (it has 2)",
            "tilemap.get(M, 0.5, 1, 1)": "no layer 0.5 in the map passed to tilemap.get (it has 2)",
            "tilemap.get(M, {}, 1, 1)": "bad layer passed to tilemap.get",
            "tilemap.get(M, 0, 'x', 1)": "bad argument #3 to 'tilemap.get' (number expected, got string)",
            "tilemap.get(F, 0, 1, 1)": "invalid tilemap handle passed to tilemap.get",
            "tilemap.set(M, 0, 1, 1)": count % ("set", 4, 5),
            "tilemap.set(M, 0, 8, 0, 1)":
                "cell (8,0) outside the map (8x6 tiles) passed to tilemap.set",
            "tilemap.set(M, 'top', -0.5, 2, 1)":
                "cell (-1,2) outside the map (8x6 tiles) passed to tilemap.set",
            "tilemap.set(M, 0, 1, 1/0, 1)":
                "cell (1,inf) outside the map (8x6 tiles) passed to tilemap.set",
            "tilemap.set(M, 'sky', 1, 1, 1)": 'no layer "sky" in the map passed to tilemap.set',
            "tilemap.set(M, 0, 1, 1, 65536)":
                "bad argument #5 to 'tilemap.set' (integer 0-65535 expected, got 65536)",
            "tilemap.set(M, 0, 1, 1, 8)":
                "tile value 8 (tileset 0, tile 8) is not a tile of the map passed to tilemap.set",
            "tilemap.set(M, 0, 1, 1, 2048)":
                "tile value 2048 (tileset 2, tile 0) is not a tile of the map passed to tilemap.set",
            "tilemap.set(M, 0, 1, 1, 1026)":
                "tile value 1026 (tileset 1, tile 2) is not a tile of the map passed to tilemap.set",
            "tilemap.set(M, 0, 1, 1, 1025.7)": "ok",
            "tilemap.solid(M, 1)": count % ("solid", 2, 3),
            "tilemap.solid(M, 1, {})": "bad argument #3 to 'tilemap.solid' (number expected, got table)",
            "tilemap.set_solid(M, 1, 1)": count % ("set_solid", 3, 4),
            "tilemap.set_solid(M, 1, 1, 1)":
                "bad argument #4 to 'tilemap.set_solid' (boolean expected, got number)",
            "tilemap.set_solid(M, 1, 6, true)":
                "cell (1,6) outside the map (8x6 tiles) passed to tilemap.set_solid",
            "tilemap.set_solid(F, 1, 1, true)": "invalid tilemap handle passed to tilemap.set_solid",
            "tilemap.oneway(M, 1, 2, 3)": count % ("oneway", 4, 3),
            "tilemap.set_oneway(M, 1, 1, nil)":
                "bad argument #4 to 'tilemap.set_oneway' (boolean expected, got nil)",
            "tilemap.set_oneway(M, -1, 1, false)":
                "cell (-1,1) outside the map (8x6 tiles) passed to tilemap.set_oneway",
            "tilemap.free(M)": "ok",
            "tilemap.camera(M)": "invalid tilemap handle passed to tilemap.camera",
        }, prelude, files=files())

    def test_cells_read_and_written(self):
        got = self.values("""
            print("size", tilemap.size(M))
            local function show(key, ...) print(key, tostring((...)), select(2, ...)) end
            -- layers by name or by index (the draw layer); cells from (0, 0)
            for _, c in ipairs({{"ground", 0, 0}, {0, 7, 5}, {"top", 1, 0}, {1, 0, 0},
                                {0, 2, 2}, {0, 1.9, 0.2}}) do
              print("get " .. table.concat(c, " "), tilemap.get(M, c[1], c[2], c[3]))
            end
            -- outside the map: no tile, solid, not one-way
            for i, c in ipairs({{-1, 0}, {8, 0}, {0, 6}, {0, -0.5}, {1e300, 0}, {0/0, 0},
                                {-1/0, 2}}) do
              print("out" .. i, tilemap.get(M, 0, c[1], c[2]), tostring(tilemap.solid(M, c[1], c[2])),
                    tostring(tilemap.oneway(M, c[1], c[2])))
            end
            print("solid", tostring(tilemap.solid(M, 4, 1)), tostring(tilemap.solid(M, 3, 1)),
                  tostring(tilemap.oneway(M, 3, 1)))
            -- a breakable wall: the tile goes, the cell opens, at once
            tilemap.set(M, "ground", 4, 2, 0)
            tilemap.set_solid(M, 4, 2, false)
            print("broken", tilemap.get(M, 0, 4, 2), tostring(tilemap.solid(M, 4, 2)),
                  tostring(tilemap.collide(M, vec2(70, 40))))
            print("through", v(tilemap.collide_swept(M, rect(40, 36, 56, 44), vec2(20, 0))))
            -- a closed door: a tile of the second tileset, solid
            tilemap.set(M, 1, 2, 2, 1025)
            tilemap.set_solid(M, 2, 2, true)
            print("door", tilemap.get(M, "top", 2, 2), tostring(tilemap.solid(M, 2, 2)))
            print("stopped", v(tilemap.collide_swept(M, rect(0, 36, 16, 44), vec2(40, 0))))
            tilemap.set_oneway(M, 0, 5, true)
            tilemap.set_oneway(M, 1, 5, true)
            tilemap.set_oneway(M, 1, 5, false)
            print("oneway", tostring(tilemap.oneway(M, 0, 5)), tostring(tilemap.oneway(M, 1, 5)),
                  tostring(tilemap.solid(M, 0, 5)), tostring(tilemap.collide(M, vec2(8, 88))))
        """)
        self.assertEqual(got["size"], [8, 6, 16, 16])
        self.assertEqual(got["get ground 0 0"], [value(0, 2)])
        self.assertEqual(got["get 0 7 5"], [value(1, 1)])
        self.assertEqual(got["get top 1 0"], [value(0, 3)])
        self.assertEqual(got["get 1 0 0"], [0])
        self.assertEqual(got["get 0 2 2"], [0])
        self.assertEqual(got["get 0 1.9 0.2"], [value(0, 1)])   # fractions floored
        for i in range(1, 8):
            self.assertEqual(got["out%d" % i], [0, "true", "false"], i)
        self.assertEqual(got["solid"], ["true", "false", "false"])
        self.assertEqual(got["broken"], [0, "false", "false"])
        self.assertEqual(got["through"], [20, 0])
        self.assertEqual(got["door"], [1025, "true"])
        self.assertEqual(got["stopped"], [16, 0])
        # one-way cells are not solid: only collide_swept reads them
        self.assertEqual(got["oneway"], ["true", "false", "false", "false"])

    def test_changed_cells_are_drawn_in_the_same_frame(self):
        rows = self.shot("""
            tilemap.set(M, "ground", 3, 3, 1024)   -- the second tileset's first tile
            tilemap.set(M, 1, 1, 0, 0)             -- the top layer's tile goes
            tilemap.set(M, 0, 0, 0, 0)             -- nothing left at (0,0)
            tilemap.set(M, "top", 6, 1, 4)         -- animated tiles 4-7, frames of 2
            tilemap.render(M, VP, 2)
        """)
        centre = lambda c, r: (104 + 16 * c, 80 + 16 * r)
        for cell, rgb in [((3, 3), b_colour(0)), ((1, 0), tile_colour(1)), ((0, 0), (0, 0, 0)),
                          ((6, 1), tile_colour(5)), ((2, 3), tile_colour(1))]:
            self.assert_pixel(rows, *centre(*cell), rgb, cell)

    def test_oneway_cells_stop_boxes_falling_onto_them(self):
        cases = [
            # (rect, offset, result)
            ("rect(20, 20, 36, 36)", (0, 20), (0, 12)),     # falls onto the platform's top
            ("rect(20, 32, 36, 48)", (0, 5), (0, 0)),       # stands on it
            ("rect(20, 32, 36, 48)", (7, 0), (7, 0)),       # walks along it
            ("rect(20, 32, 36, 48)", (0, -9), (0, -9)),     # jumps off it
            ("rect(20, 60, 36, 76)", (0, -30), (0, -30)),   # jumps up through it from below
            ("rect(20, 40, 36, 56)", (0, 10), (0, 10)),     # already inside: falls through
            ("rect(0, 44, 12, 56)", (30, 0), (30, 0)),      # walks through it from the side
            ("rect(0, 30, 12, 42)", (12, 12), (6, 6)),      # diagonally onto its left end
            ("rect(63, 32, 79, 48)", (0, 10), (0, 0)),      # its last pixel column holds it
            ("rect(64, 32, 80, 48)", (0, 10), (0, 10)),     # off its right end: falls
            ("rect(96, 10, 112, 26)", (0, 30), (0, 6)),     # a column of two: onto its top
            ("rect(96, 20, 112, 36)", (0, 20), (0, 20)),    # inside it: no edge in between
            ("rect(20, 100, 36, 116)", (0, 30), (0, 12)),   # the map's bottom still holds
        ]
        lua = "\n".join('print("%d", v(tilemap.collide_swept(O, %s, vec2(%r, %r))))'
                        % (i, r, *o) for i, (r, o, _) in enumerate(cases))
        got = self.values("""
            O = tilemap.load("ow.btm", "ow.objects.mml")
            print("cells", tostring(tilemap.oneway(O, 1, 3)), tostring(tilemap.oneway(O, 3, 3)),
                  tostring(tilemap.oneway(O, 4, 3)), tostring(tilemap.oneway(O, 6, 2)),
                  tostring(tilemap.solid(O, 1, 3)))
            """ + lua + """
            -- gravity by uneven steps: the box lands and stays, its bottom on y = 48
            -- (within the engine's single precision), never below it
            local y, speed, lowest = 3.3, 0, 0
            for i = 1, 200 do
              speed = speed + 0.37
              y = y + tilemap.collide_swept(O, rect(20, y, 36, y + 16), vec2(0, speed)).y
              lowest = math.max(lowest, y + 16)
            end
            print("rest", y + 16, lowest)
            -- the platform taken away at run time: the box falls at once
            tilemap.set_oneway(O, 1, 3, false)
            tilemap.set_oneway(O, 2, 3, false)
            print("gone", v(tilemap.collide_swept(O, rect(20, 32, 36, 48), vec2(0, 5))))
            tilemap.free(O)
        """, extra={"ow.btm": ONEWAY_MAP, "ow.objects.mml": ONEWAY_OBJECTS})
        self.assertEqual(got["cells"], ["true", "true", "false", "true", "false"])
        for i, (r, o, expect) in enumerate(cases):
            self.assertAlmostEqual(got[str(i)][0], expect[0], delta=1e-3, msg=(r, o))
            self.assertAlmostEqual(got[str(i)][1], expect[1], delta=1e-3, msg=(r, o))
        self.assertAlmostEqual(got["rest"][0], 48, delta=1e-4)
        self.assertLessEqual(got["rest"][1], 48 + 1e-4)
        self.assertEqual(got["gone"], [0, 5])

    def test_failed_set_camera_changes_nothing(self):
        got = self.values("""
            pcall(tilemap.set_camera, M, vec2(1, 2), 3, "x")
            local c, z, a = tilemap.camera(M)
            print("cam", v(c), z, a)
        """)
        self.assertEqual(got["cam"], [64, 48, 1, 0])

    def test_video_close_frees_maps(self):
        run = self.run_game("""
            video.init(64, 64, "close")
            M = tilemap.load("map.btm")
            video.close()
            print(select(2, pcall(tilemap.camera, M)))
            video.init(64, 64, "again")
            T = tex.load("b.png")
            print(select(2, pcall(tilemap.free, M)))
            tex.free(T)
            video.close()
        """ + END_GAME, files())
        self.assertEqual(run.code, 0, run.stderr)
        self.assertIn("WARNING: Tilemap still unfreed at video close; freeing it", run.log)
        self.assertNotIn("still unfreed!", run.log)
        self.assertEqual(run.stdout.splitlines(), [
            "invalid tilemap handle passed to tilemap.camera",
            "invalid tilemap handle passed to tilemap.free"])
        self.assertIsNone(run.read("memory.txt"))

    def test_load_needs_video(self):
        self.check_errors({'tilemap.load("map.btm")': "video not initialized"}, files=files())


def fatal_cases():
    """(name, file contents or None for a missing file, extra files, the
    message's start)."""
    ok = dict(tilesets=[("a.png", [])], layers=[("l", {(0, 0): 1})])
    small = lambda **kw: btm((16, 16), 2, 2, **{**ok, **kw})
    full = small()
    return [
        ("missing", None, {}, "Unable to open file map.btm"),
        ("magic", small(magic=b"BTM1"), {}, "Invalid btm file map.btm"),
        ("short", full[:-3], {}, "File reading error. Unexpected EOF? (map.btm ends inside"),
        ("empty", b"", {}, "File reading error. Unexpected EOF?"),
        ("divisible", btm((24, 16), 2, 2, tilesets=[("a.png", [])]), {},
         "Tileset texture size should be divisable by tile size"),
        ("too many tiles", btm((1, 1), 2, 2, tilesets=[("b.png", []), ("a.png", [])]), {},
         "Too many tiles in tileset 1"),
        ("no texture", small(tilesets=[("nope.png", [])]), {}, "Unable to open file nope.png"),
        ("long name", small(tilesets=[("x" * 64, [])]), {},
         "Damaged btm file map.btm: tileset 0 names its texture with 64 bytes"),
        ("short block", small(layer_blocks={0: b"\1\0"}), {},
         "Damaged btm file map.btm: layer 0's tiles expands to 2 bytes; the map needs 8"),
        ("long block", small(layer_blocks={0: bytes(10)}), {},
         "Damaged btm file map.btm: layer 0's tiles expands to 10 bytes"),
        ("short mask", small(collision=b""), {},
         "Damaged btm file map.btm: the collision mask expands to 0 bytes; the map needs 1"),
        ("bad stream", full[:-5] + b"\x09\0\0\0\x01", {},
         "Damaged btm file map.btm: the collision mask is not a valid compressed block"),
        ("tileset index", small(layers=[("l", {(1, 1): value(1, 0)})]), {},
         "Damaged btm file map.btm: layer 0 holds the tile value 1024 at (1,1), of tileset 1"),
        ("tile index", small(layers=[("l", {(1, 0): value(0, 8)})]), {},
         "Damaged btm file map.btm: layer 0 holds the tile value 8 at (1,0): tile 8 of tileset 0"),
        ("animation range", small(tilesets=[("a.png", [(1, 6, 8)])]), {},
         "Damaged btm file map.btm: tile animation 0 of tileset 0 runs from tile 6 to 8"),
        ("animation order", small(tilesets=[("a.png", [(1, 5, 4)])]), {},
         "Damaged btm file map.btm: tile animation 0 of tileset 0 runs from tile 5 to 4"),
        ("zero tile", btm((0, 16), 2, 2), {}, "Damaged btm file map.btm: its tiles are 0x16 pixels"),
        ("layers", small(layers=[("l%d" % i, {}) for i in range(17)]), {},
         "Damaged btm file map.btm: 17 layers; at most 16 can be drawn"),
        ("huge", btm((16, 16), 0x10000, 0x10000), {},
         "Damaged btm file map.btm: a map of 65536x65536 tiles is too large"),
        ("counts", full[:16] + b"\xff\xff\xff\x0f" + full[20:], {},
         "File reading error. Unexpected EOF? (map.btm ends inside the tileset records)"),
    ]


def objects_cases():
    """(name, objects file or None for a missing one, the message's start)
    for tilemap.load with the objects file."""
    return [
        ("missing objects", None, "Unable to open file map.objects.mml"),
        ("not MML", "( objects", "Damaged objects file map.objects.mml: "),
        ("bad run", '( objects map.btm ( oneway "1,2 3,3,1" ) )',
         'Damaged objects file map.objects.mml: the one-way run "1,2" is not COL,ROW,COUNT'),
        ("bad number", '( objects map.btm ( oneway "1,1,1 x,1,1" ) )',
         'Damaged objects file map.objects.mml: the one-way run "x,1,1" is not COL,ROW,COUNT'),
        ("run leaves the map", '( objects map.btm ( oneway "5,0,4" ) )',
         "Damaged objects file map.objects.mml: the one-way run 5,0,4 leaves the map of 8x6 tiles"),
        ("row outside", '( objects map.btm ( oneway "0,6,1" ) )',
         "Damaged objects file map.objects.mml: the one-way run 0,6,1 leaves the map"),
    ]


class TilemapFatalTest(WindowTest):
    def test_fatal_load_errors(self):
        cases = [(name, data, extra, message, '"map.btm"')
                 for name, data, extra, message in fatal_cases()]
        cases += [(name, MAP, {} if text is None else {"map.objects.mml": text}, message,
                   '"map.btm", "map.objects.mml"') for name, text, message in objects_cases()]
        for name, data, extra, message, args in cases:
            with self.subTest(name):
                game = {"a.png": a_png, "b.png": b_png, **extra}
                if data is not None:
                    game["map.btm"] = data
                run = self.run_game(f"""
                    video.init(64, 64, "fatal")
                    tilemap.load({args})
                    print("loaded")
                """, game)
                self.assertNotEqual(run.code, 0)
                self.assertNotIn("loaded", run.stdout)
                self.assertIn("ERROR: " + message, run.log or run.stderr)


if __name__ == "__main__":
    unittest.main()
