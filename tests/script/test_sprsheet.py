"""The sprsheet module: descriptions read by the real runtime, sprites and
animation frames looked up and drawn, checked on screenshot pixels under
Xvfb; the description's fatal errors and the module's script errors."""
import math
import unittest

from tarnix_test import END_GAME, WindowTest, read_png, screenshot_scene, write_png


def cell_colour(cx, cy):
    return (40 + 50 * cx, 40 + 50 * cy, 200, 255)


def sheet_png(path):
    """64 x 64: sixteen 16 x 16 cells, each one colour (cell_colour)."""
    write_png(path, 64, 64, lambda x, y: cell_colour(x // 16, y // 16))


SHEET = """
( sprsheet _
    ( scale 2 )
    ( img a ( tex sheet.png ) ( src 0,0,16,16 ) )
    ( anim walk ( tex sheet.png ) ( src 0,16,16,32 ) ( frames 8 ) ( offset 16,0 ) ( grid 4,2 ) )
    ( anim run ( tex sheet.png ) ( src 0,0,16,16 ) ( frames 6 ) ( offset 16,16 ) )
    ( anim wide ( tex sheet.png ) ( src 0,0,16,16 ) ( frames 4 ) ( offset 32,0 ) )
    ( anim shifted ( tex sheet.png ) ( src 16,0,32,16 ) ( frames 3 ) ( offset 16,0 ) )
    ( img whole ( tex sheet.png ) )
    ( img a ( tex other.png ) )
)
"""


def files(desc=SHEET, **extra):
    out = {"sprites.mml": desc, "sheet.png": sheet_png}
    out.update(extra)
    return out


def box_of(rows, rgb=None):
    """Bounding box (left, top, right, bottom) of the pixels of colour rgb
    (of every lit pixel without rgb)."""
    points = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
              if (p[:3] == rgb if rgb else p[:3] != (0, 0, 0))]
    if not points:
        return None
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


class SprsheetTest(WindowTest):
    def scene(self, render, setup="", desc=SHEET):
        run = self.run_game(f"""
            video.init(320, 240, "sprites")
            sprsheet.init("sprites.mml")
            {setup}
            {screenshot_scene(render)}
            function game_close() sprsheet.close() video.close() end
        """, files(desc))
        self.assert_clean_exit(run)
        return run, read_png(run.path("shot.png"))[2]

    def test_lookups_and_frame_layouts(self):
        run = self.run_game("""
            video.init(320, 240, "sprites")
            sprsheet.init("sprites.mml")
            local function show(label, t, r) print(label, r.l, r.t, r.r, r.b) end
            show("a", sprsheet.get("a"))
            show("a-h", sprsheet.get(sprsheet.get_handle("a")))
            show("walk5", sprsheet.get_anim("walk", 5))    -- grid 4,2: column 1 of row 1
            show("run3", sprsheet.get_anim("run", 3))      -- 64 / 16 = 4 per row
            show("run4", sprsheet.get_anim("run", 4))      -- starts the second row
            show("wide1", sprsheet.get_anim("wide", 1))    -- 64 / 32 = 2 per row, 16 apart
            show("wide2", sprsheet.get_anim("wide", 2))
            show("shifted2", sprsheet.get_anim("shifted", 2))  -- (64 - 16) / 16 = 3 per row
            show("whole", sprsheet.get("whole"))
            print("frames", sprsheet.anim_frames("walk"), sprsheet.anim_frames(sprsheet.get_handle("run")))
            local t = sprsheet.get("a")
            print("tex", tex.size(t).x)
            sprsheet.close()
            video.close()
        """ + END_GAME, files())
        self.assert_clean_exit(run)
        got = {line.split("\t")[0]: line.split("\t")[1:] for line in run.stdout.splitlines()}
        expect = {
            "a": ["0", "0", "16", "16"],
            "a-h": ["0", "0", "16", "16"],
            "walk5": ["16", "32", "32", "48"],
            "run3": ["48", "0", "64", "16"],
            "run4": ["0", "16", "16", "32"],
            "wide1": ["16", "0", "32", "16"],
            "wide2": ["0", "16", "16", "32"],
            "shifted2": ["48", "0", "64", "16"],
            "whole": ["0", "0", "0", "0"],
            "frames": ["8", "6"],
            "tex": ["64"],
        }
        for key, value in expect.items():
            self.assertEqual(got.get(key), value, key)
        # Entries of one file share one texture; other.png (the second "a")
        # is never loaded: the first "a" is the one the name finds.
        self.assertEqual(run.log.count("Loading texture from file sheet.png"), 1)
        self.assertNotIn("other.png", run.log)

    def test_drawing_by_name_and_handle(self):
        c = cell_colour
        run, rows = self.scene(setup="""
              A = sprsheet.get_handle("a")
              W = sprsheet.get_handle("walk")
            """, render="""
              sprsheet.draw("a", 0, vec2(10, 10))              -- source size: 16
              sprsheet.draw(A, 0, vec2(40, 10))                -- times the sheet scale: 32
              sprsheet.draw_anim("walk", 5, 0, vec2(80, 10))   -- scaled by name too: 32
              sprsheet.draw_anim(W, 1, 1, rect(120, 10, 136, 26))
              sprsheet.draw("a", 1, rect(150, 10, 158, 14), rgba(1, 0, 0, 1))
              sprsheet.draw_centered("a", 0, vec2(200, 30))    -- scale 1 x 2: 32
              sprsheet.draw_anim_centered(W, 2, 0, vec2(260, 30), 0, 0.5)  -- 16
              sprsheet.draw_anim_centered("walk", 3, 0, vec2(300, 30), rgba(0, 1, 0, 1))
              sprsheet.draw_centered(A, 2, vec2(60, 150), math.pi / 4, 1, rgba(1, 1, 0, 1))
              sprsheet.draw_centered("whole", 0, vec2(200, 150), 0, 0.5)  -- whole texture: 64
            """)
        self.assertEqual(rows[12][12][:3], c(0, 0)[:3])
        red = (c(0, 0)[0], 0, 0)
        self.assertEqual(box_of(rows[:100], red), (150, 10, 158, 14))
        self.assertEqual(box_of([r[0:30] for r in rows[:40]], c(0, 0)[:3]), (10, 10, 26, 26))
        # Scaled up, linear filtering blends the cell's edge with its
        # neighbour's: the lit area and the middle are checked.
        self.assertEqual(box_of([r[30:78] for r in rows[:60]]), (10, 10, 42, 42))
        self.assertEqual(rows[26][56][:3], c(0, 0)[:3])
        self.assertEqual(box_of([r[75:115] for r in rows[:60]]), (5, 10, 37, 42))
        self.assertEqual(rows[26][96][:3], c(1, 2)[:3])
        self.assertEqual(box_of(rows[:60], c(1, 1)[:3]), (120, 10, 136, 26))
        self.assertEqual(box_of([r[170:230] for r in rows[:60]]), (14, 14, 46, 46))
        self.assertEqual(box_of(rows[:60], c(2, 1)[:3]), (252, 22, 268, 38))
        green = (0, c(3, 1)[1], 0)
        self.assertEqual(box_of([r[275:320] for r in rows[:60]]), (9, 14, 41, 46))
        self.assertEqual(rows[30][300][:3], green)
        # Rotated by 45 degrees: 32 x 32 (the sheet scale) turned about its
        # centre reaches 22 pixels up, corners where the plain square has none.
        yellow = (c(0, 0)[0], c(0, 0)[1], 0)
        self.assertEqual(rows[150 - 20][60][:3], yellow)
        self.assertNotEqual(rows[150 - 15][60 - 15][:3], yellow)
        left, top, right, bottom = box_of([r[:120] for r in rows[100:200]])
        self.assertAlmostEqual((right - left) / 2, 16 * math.sqrt(2), delta=1.5)
        # "whole" has no src: the whole 64 x 64 texture, 0.5 x 2 = 64 pixels.
        self.assertEqual(rows[150][200 - 31][:3], c(0, 2)[:3])
        self.assertEqual(rows[150][200 + 31][:3], c(3, 2)[:3])

    def test_mirrored_sprites(self):
        # "whole" is the 64 x 64 sheet at scale 1 (by name): cell (0, 0) is at
        # the top-left, cell (3, 3) at the bottom-right; mirrored, they move.
        c = cell_colour
        run, rows = self.scene(render="""
              sprsheet.draw("whole", 0, vec2(0, 0), "h")
              sprsheet.draw("whole", 0, vec2(70, 0), rgba(1, 1, 1, 1), "v")
              sprsheet.draw_centered("whole", 0, vec2(172, 32), 0, 0.5, "hv")
              sprsheet.draw_anim_centered("run", 0, 0, vec2(230, 32), 0, 1, "h")
              sprsheet.draw_anim("run", 0, 0, vec2(260, 0), "v")
            """)
        cases = [((8, 8), c(3, 0)), ((8, 56), c(3, 3)), ((78, 8), c(0, 3)), ((198, 56), c(0, 0)),
                 ((146, 8), c(3, 3)), ((230, 32), c(0, 0)), ((270, 10), c(0, 0))]
        for (x, y), colour in cases:
            with self.subTest(x=x, y=y):
                self.assertEqual(rows[y][x][:3], colour[:3])
        self.check_errors({'sprsheet.draw("a", 0, vec2(), "x")': "bad arguments to sprsheet.draw",
                           'sprsheet.draw_centered("a", 0, vec2(), 0, 1, "vh")':
                               "bad arguments to sprsheet.draw_centered"},
                          'video.init(64, 64, "x") sprsheet.init("sprites.mml")', files=files())

    def test_names_are_looked_up_in_the_open_sheet(self):
        first = "( sprsheet _ ( img b ( tex sheet.png ) ) ( img a ( tex sheet.png ) ( src 1,1,2,2 ) ) )"
        second = ("( sprsheet _ ( img a ( tex sheet.png ) ( src 3,3,4,4 ) )"
                  " ( img a ( tex sheet.png ) ( src 5,5,6,6 ) ) )")
        run = self.run_game('''
            video.init(64, 64, "names")
            local name = "a"
            for _, desc in ipairs({"first.mml", "second.mml"}) do
              sprsheet.init(desc)
              for i = 1, 2 do
                local t, r = sprsheet.get(name)
                print(desc, r.l)
              end
            end
            sprsheet.close()
            video.close()
        ''' + END_GAME, {"first.mml": first, "second.mml": second, "sheet.png": sheet_png})
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.split(), ["first.mml", "1", "first.mml", "1",
                                              "second.mml", "3", "second.mml", "3"])

    def test_lazy_loading_and_preload(self):
        lazy = """
            video.init(64, 64, "lazy")
            sprsheet.init("sprites.mml")
            log.info("before use")
            sprsheet.get("a")
            log.info("after use")
            sprsheet.close()
            video.close()
        """ + END_GAME
        for preload, loads_before in (("", False), ("( preload ,,walk,a )", True)):
            with self.subTest(preload=preload):
                desc = SHEET.replace("( scale 2 )", "( scale 2 ) " + preload)
                run = self.run_game(lazy, files(desc))
                self.assert_clean_exit(run)
                load = run.log.index("Loading texture from file sheet.png")
                self.assertEqual(load < run.log.index("before use"), loads_before)
                self.assertLess(load, run.log.index("after use"))

    def test_prefix_after_the_entries_applies_to_them(self):
        desc = SHEET.replace("( scale 2 )", "") + "\n"
        desc = desc.rstrip().rstrip(")") + "( prefix gfx/ ) )"
        run = self.run_game("""
            video.init(64, 64, "prefix")
            sprsheet.init("sprites.mml")
            sprsheet.get("a")
            sprsheet.close()
            video.close()
        """ + END_GAME, {"sprites.mml": desc, "gfx/sheet.png": sheet_png})
        self.assert_clean_exit(run)
        self.assertIn("Loading texture from file gfx/sheet.png", run.log)

    def test_video_restart_reloads_the_textures(self):
        run = self.run_game("""
            video.init(64, 64, "restart")
            sprsheet.init("sprites.mml")
            sprsheet.get("a")
            video.close()
            video.init(64, 64, "restart")
            local t, r = sprsheet.get("a")
            print(tex.size(t).x)
            sprsheet.close()
            video.close()
        """ + END_GAME, files())
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.split(), ["64"])
        self.assertEqual(run.log.count("Loading texture from file sheet.png"), 2)

    def test_the_sheet_keeps_its_textures(self):
        # The script may draw with the sheet's texture handle but not free it;
        # a texture the script loads next never becomes the sheet's, and the
        # sheet's close frees only its own.
        run = self.run_game("""
            video.init(64, 64, "owner")
            sprsheet.init("sprites.mml")
            local t = sprsheet.get("a")
            print(select(2, pcall(tex.free, t)))
            local blue = tex.load("blue.png")
            sprsheet.draw("a", 0, rect(0, 0, 64, 64))
            video.screenshot("shot.png")
            video.present()
            sprsheet.close()
            print(select(2, pcall(tex.size, t)))
            print(tostring(tex.size(blue)))
            tex.free(blue)
            video.close()
        """ + END_GAME, files() | {
            "blue.png": lambda p: write_png(p, 4, 4, lambda x, y: (0, 0, 255, 255))})
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), [
            "texture handle passed to tex.free belongs to the sprite sheet",
            "invalid texture handle passed to tex.size",
            "vec2(4, 4)",
        ])
        _, _, rows = read_png(run.path("shot.png"))
        self.assertEqual(rows[32][32][:3], cell_colour(0, 0)[:3])

    def test_fatal_errors(self):
        def anim(fields):
            return "( sprsheet _ ( anim walk %s ) )" % fields
        cases = [
            ("missing.mml", "", "Unable to open file missing.mml"),
            ("sprites.mml", "( sprsheet ( img", "Unable to parse sprsheet desc sprites.mml"),
            ("sprites.mml", "( sheet _ )", "Invalid sprsheet desc sprites.mml"),
            ("sprites.mml", "( sprsheet _ ( img a ) )", "No 'tex' field in sprsheet img a"),
            ("sprites.mml", "( sprsheet _ ( img a ( src 0,0,1,1 ) ) )",
             "No 'tex' field in sprsheet img a"),
            ("sprites.mml", "( sprsheet _ ( anim w ) )", "No 'tex' field in sprsheet img w"),
            ("sprites.mml", anim("( frames 1 ) ( offset 0,0 )"), "No 'tex' field in sprsheet img walk"),
            ("sprites.mml", anim("( tex sheet.png ) ( frames 1 )"),
             "No 'offset' field in sprsheet anim walk"),
            ("sprites.mml", anim("( tex sheet.png ) ( frames 1 ) ( offset 16,0 )"),
             "No/wrong 'frames' field in sprsheet anim walk"),
            ("sprites.mml", anim("( tex sheet.png ) ( offset 16,0 )"),
             "No/wrong 'frames' field in sprsheet anim walk"),
            ("sprites.mml", "( sprsheet _ ( img a ( tex sheet.png ) ) ( preload a,b ) )",
             "Item b in preload list is undefined!"),
            ("sprites.mml", "( sprsheet _ ( img a ( tex sheet.png ) ) ( preload \"a, a\" ) )",
             "Item  a in preload list is undefined!"),
            ("sprites.mml", "( sprsheet _ ( prefix %s ) )" % ("p" * 64),
             "Prefix %s in sprsheet desc sprites.mml is longer than 63 characters" % ("p" * 64)),
            ("sprites.mml", "( sprsheet _ ( prefix %s ) ( img a ( tex %s ) ) )" % ("p" * 63, "t" * 65),
             "Texture path %s%s of sprsheet entry a in sprites.mml is longer than 127 characters"
             % ("p" * 63, "t" * 65)),
        ]
        for path, desc, message in cases:
            with self.subTest(message=message):
                run = self.run_game('video.init(64, 64, "f")\nsprsheet.init("%s")\n' % path,
                                    {"sprites.mml": desc, "sheet.png": sheet_png})
                self.assertNotEqual(run.code, 0)
                self.assertIn("ERROR: " + message, run.stderr)

        lookups = [
            ('sprsheet.get("nobody")', "Sprite nobody does not exist"),
            ('sprsheet.draw("nobody", 0, vec2())', "Sprite nobody does not exist"),
            ('sprsheet.get("walk")', "Sprite is an animation"),
            ('sprsheet.draw_centered("run", 0, vec2())', "Sprite is an animation"),
            ('sprsheet.get_anim("a", 0)', "Anim is a sprite"),
            ('sprsheet.anim_frames("a")', "Anim is a sprite"),
            ('sprsheet.draw_anim(sprsheet.get_handle("a"), 0, 0, vec2())', "Anim is a sprite"),
            ('sprsheet.get_anim("walk", 8)', "Trying to get 8 frame out of 8"),
            ('sprsheet.get_anim("zero", 0)',
             "Anim in texture sheet.png has a really weird size/place"),
            ('sprsheet.get_anim("negative", 0)',
             "Anim in texture sheet.png has a really weird size/place"),
            ('sprsheet.get_anim("outside", 0)',
             "Anim in texture sheet.png has a really weird size/place"),
        ]
        desc = SHEET.rstrip().rstrip(")") + """
            ( anim zero ( tex sheet.png ) ( src 0,0,16,16 ) ( frames 2 ) ( offset 0,5 ) )
            ( anim negative ( tex sheet.png ) ( src 0,0,16,16 ) ( frames 2 ) ( offset -16,0 ) )
            ( anim outside ( tex sheet.png ) ( src 56,0,72,16 ) ( frames 2 ) ( offset 16,0 ) )
        )"""
        for call, message in lookups:
            with self.subTest(call=call):
                run = self.run_game('video.init(64, 64, "f")\nsprsheet.init("sprites.mml")\n'
                                    + call + "\n", files(desc))
                self.assertNotEqual(run.code, 0)
                self.assertIn("ERROR: " + message, run.stderr)

    def test_script_errors(self):
        closed = {
            'sprsheet.close()': "sprsheet not initialized",
            'sprsheet.get("a")': "sprsheet not initialized",
            'sprsheet.draw("a", 0, vec2())': "sprsheet not initialized",
            'sprsheet.get(OLD)': "sprsheet not initialized",
        }
        table = {
            'sprsheet.init()':
                "wrong number of arguments provided to sprsheet.init; got 0, expected 1",
            'sprsheet.init({})': "bad argument #1 to 'sprsheet.init' (string expected, got table)",
            'sprsheet.close(1)':
                "wrong number of arguments provided to sprsheet.close; got 1, expected 0",
            'sprsheet.get_handle()':
                "wrong number of arguments provided to sprsheet.get_handle; got 0, expected 1",
            'sprsheet.get()': "wrong number of arguments provided to sprsheet.get; got 0, expected 1",
            'sprsheet.get_anim("walk")':
                "wrong number of arguments provided to sprsheet.get_anim; got 1, expected 2",
            'sprsheet.anim_frames("walk", 1)':
                "wrong number of arguments provided to sprsheet.anim_frames; got 2, expected 1",
            'sprsheet.get({})':
                "bad argument #1 to 'sprsheet.get' (string or sprite handle expected, got table)",
            'sprsheet.get(T)':
                "bad argument #1 to 'sprsheet.get' (string or sprite handle expected, got userdata)",
            'sprsheet.get_anim("walk", -1)':
                "bad argument #2 to 'sprsheet.get_anim' (integer 0-4294967295 expected, got -1)",
            'sprsheet.get_anim("walk", "x")':
                "bad argument #2 to 'sprsheet.get_anim' (number expected, got string)",
            'sprsheet.draw("a", 0)': "bad arguments to sprsheet.draw",
            'sprsheet.draw("a", 0, vec2(), rgba(1, 1, 1, 1), 1)': "bad arguments to sprsheet.draw",
            'sprsheet.draw("a", 0, 5)': "bad arguments to sprsheet.draw",
            'sprsheet.draw("a", 0, vec2(), 5)': "bad arguments to sprsheet.draw",
            'sprsheet.draw("a", 16, vec2())':
                "bad argument #2 to 'sprsheet.draw' (integer 0-15 expected, got 16)",
            'sprsheet.draw("a", 0, vec2(), rgba(1, 0, 0, 1))': "ok",
            'sprsheet.draw("a", 0, rect(0, 0, 4, 4))': "ok",
            'sprsheet.draw(A, 0, vec2())': "ok",
            'sprsheet.draw(nil, 0, vec2())':
                "bad argument #1 to 'sprsheet.draw' (string or sprite handle expected, got nil)",
            'sprsheet.draw_anim("walk", 0, 0)': "bad arguments to sprsheet.draw_anim",
            'sprsheet.draw_anim("walk", 0, 0, {})': "bad arguments to sprsheet.draw_anim",
            'sprsheet.draw_anim("walk", 0, 0, vec2(), rgba(1, 1, 1, 1), 1)':
                "bad arguments to sprsheet.draw_anim",
            'sprsheet.draw_anim("walk", 0, -1, vec2())':
                "bad argument #3 to 'sprsheet.draw_anim' (integer 0-15 expected, got -1)",
            'sprsheet.draw_anim("walk", 1, 0, vec2(), rgba(1, 1, 1, 1))': "ok",
            'sprsheet.draw_centered("a", 0)': "bad arguments to sprsheet.draw_centered",
            'sprsheet.draw_centered("a", 0, vec2(), 0, 1, rgba(1, 1, 1, 1), 1)':
                "bad arguments to sprsheet.draw_centered",
            'sprsheet.draw_centered("a", 0, rect())': "bad arguments to sprsheet.draw_centered",
            'sprsheet.draw_centered("a", 0, vec2(), "x")':
                "bad arguments to sprsheet.draw_centered",
            'sprsheet.draw_centered("a", 0, vec2(), 0.5, "x")':
                "bad arguments to sprsheet.draw_centered",
            'sprsheet.draw_centered("a", 0, vec2(), "x", 1, rgba(1, 1, 1, 1))':
                "bad arguments to sprsheet.draw_centered",
            'sprsheet.draw_centered("a", 0, vec2(), 0, 1, 1)':
                "bad arguments to sprsheet.draw_centered",
            'sprsheet.draw_centered("a", 0, vec2(), 0.5)': "ok",
            'sprsheet.draw_centered("a", 0, vec2(), rgba(1, 1, 1, 1))': "ok",
            'sprsheet.draw_centered("a", 0, vec2(), 0.5, rgba(1, 1, 1, 1))': "ok",
            'sprsheet.draw_centered("a", 0, vec2(), "x", 2)': "ok",
            'sprsheet.draw_centered(A, 0, vec2(), 0.5, 2, rgba(1, 1, 1, 1))': "ok",
            'sprsheet.draw_anim_centered("walk", 0, 0)':
                "bad arguments to sprsheet.draw_anim_centered",
            'sprsheet.draw_anim_centered("walk", 0, 0, vec2(), 0, 1, rgba(1, 1, 1, 1), 1)':
                "bad arguments to sprsheet.draw_anim_centered",
            'sprsheet.draw_anim_centered("walk", 0, 0, vec2(), {})':
                "bad arguments to sprsheet.draw_anim_centered",
            'sprsheet.draw_anim_centered("walk", 0, 0, vec2(), 0.5, 2, rgba(1, 1, 1, 1))': "ok",
            'sprsheet.draw_anim_centered("walk", 7, 0, vec2(), 0.5)': "ok",
            'sprsheet.get(12345)': "ok",  # a number is a name in its string form
            'sprsheet.get(OLD)': "invalid sprite handle passed to sprsheet.get",
            'sprsheet.draw(OLD, 0, vec2())': "invalid sprite handle passed to sprsheet.draw",
        }
        desc = SHEET.rstrip().rstrip(")") + "( img 12345 ( tex sheet.png ) ) )"
        self.check_errors(closed, prelude="""
            video.init(64, 64, "errors")
            sprsheet.init("sprites.mml")
            OLD = sprsheet.get_handle("a")
            sprsheet.close()
            """, files=files(desc))
        self.check_errors(table, prelude="""
            video.init(64, 64, "errors")
            T = tex.load("sheet.png")
            sprsheet.init("sprites.mml")
            OLD = sprsheet.get_handle("a")
            sprsheet.init("sprites.mml")  -- a second init closes the first sheet
            A = sprsheet.get_handle("a")
            """, files=files(desc))


if __name__ == "__main__":
    unittest.main()
