"""The font module and video.draw_text/draw_text_centered with DejaVu Sans
baked by bftbake at build time (16 px; a second copy without the space),
checked on real pixels read back with video.screenshot under Xvfb."""
import os
import shutil
import unittest

from tarnix_test import END_GAME, WindowTest, read_png, screenshot_scene, write_png

FIXTURES = os.environ.get("TARNIX_FIXTURES", os.path.join(os.getcwd(), "fixtures"))


def fixture_files(*names, folder=""):
    """Copies of the baked fonts (with their atlases) for a game folder."""
    files = {}
    for name in names:
        for ext in (".bft", ".png"):
            source = os.path.join(FIXTURES, name + ext)
            files[folder + name + ext] = lambda path, source=source: shutil.copy(source, path)
    return files


def ink(rows, left, top, right, bottom):
    """The lit pixels of an area: {(x, y): (r, g, b)}."""
    return {(x, y): rows[y][x][:3] for y in range(top, bottom) for x in range(left, right)
            if rows[y][x][:3] != (0, 0, 0)}


def bbox(pixels):
    xs = [x for x, _ in pixels]
    ys = [y for _, y in pixels]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


class FontTest(WindowTest):
    def scene(self, setup, render, files):
        """Runs a game that draws `render` every frame; returns (stdout lines
        printed by setup, rows of the screenshot of frame 2)."""
        run = self.run_game(f"""
            video.init(320, 240, "fonts")
            {setup}
            {screenshot_scene(render)}
            function game_close()
              for _, f in ipairs(fonts or {{}}) do font.free(f) end
              video.close()
            end
        """, files)
        self.assert_clean_exit(run)
        return run.stdout.splitlines(), read_png(run.path("shot.png"))[2]

    def test_text_lands_where_font_rect_says_with_its_tint(self):
        lines, rows = self.scene(
            setup="""
              F = font.load("dejavu16.bft")
              fonts = {F}
              local r = font.rect(F, "Hello, Wq!", vec2(160.5, 60.25))
              print(r.l, r.t, r.r, r.b)
              print(font.size(F, "Hello, Wq!"))
            """,
            render="""
              video.draw_text_centered(F, 0, "Hello, Wq!", vec2(160.5, 60.25), rgba(1, 0, 0, 1))
              video.draw_text(F, 0, "Hello, Wq!", vec2(20, 120), rgba(0, 1, 0, 1))
              -- black by default: nothing shows on the black frame
              video.draw_text(F, 0, "Hello, Wq!", vec2(20, 160))
              video.draw_text_centered(F, 0, "Hello, Wq!", vec2(160.5, 200.25), 1)
            """,
            files=fixture_files("dejavu16"))
        left, top, right, bottom = map(float, lines[0].split())
        width, height = map(float, lines[1].split())
        self.assertEqual((right - left, bottom - top), (width, height))
        self.assertEqual(height, 16)
        self.assertEqual(((left + right) / 2, (top + bottom) / 2), (160.5, 60.25))

        # The red ink lies in the rect moved to whole pixels and nearly fills
        # its width; every lit pixel is pure red (white glyphs, alpha coverage).
        red = ink(rows, 0, 0, 320, 100)
        ink_left, ink_top, ink_right, ink_bottom = bbox(red)
        corner_x, corner_y = int(left // 1), int(top // 1)
        self.assertGreaterEqual(ink_left, corner_x)
        self.assertLessEqual(ink_left, corner_x + 2)
        self.assertLessEqual(ink_right, corner_x + width)
        self.assertGreaterEqual(ink_right, corner_x + width - 2)
        self.assertGreaterEqual(ink_top, corner_y)
        self.assertLessEqual(ink_bottom, corner_y + height)
        self.assertTrue(all(g == 0 and b == 0 for _, g, b in red.values()), red)
        self.assertGreaterEqual(max(r for r, _, _ in red.values()), 250)

        green = ink(rows, 0, 100, 320, 140)
        self.assertTrue(all(r == 0 and b == 0 for r, _, b in green.values()))
        self.assertEqual(bbox(green)[0] - 20, ink_left - corner_x, "the same glyphs from x = 20")

        self.assertEqual(ink(rows, 0, 140, 320, 240), {})

    def test_centred_text_starts_on_whole_pixels(self):
        # The same pixels as draw_text from the floored corner; with linear
        # filtering, a fractional corner gives other pixels.
        lines, rows = self.scene(
            setup="""
              F = font.load("dejavu16.bft")
              fonts = {F}
              local r = font.rect(F, "Hello, Wq!", vec2(160.5, 60.25))
              CORNER = vec2(math.floor(r.l), math.floor(r.t) + 100)
            """,
            render="""
              local white = rgba(1, 1, 1, 1)
              video.draw_text_centered(F, 0, "Hello, Wq!", vec2(160.5, 60.25), white)
              video.draw_text(F, 0, "Hello, Wq!", CORNER, white)
              video.draw_text(F, 0, "Hello, Wq!", vec2(20.5, 200.5), white)
            """,
            files=fixture_files("dejavu16"))
        centred = ink(rows, 0, 0, 320, 100)
        cornered = {(x, y - 100): c for (x, y), c in ink(rows, 0, 100, 320, 180).items()}
        self.assertEqual(centred, cornered)
        # draw_text does not round: from a half-pixel corner, other pixels.
        half = ink(rows, 0, 180, 320, 240)
        self.assertNotEqual(sorted(half.values()), sorted(centred.values()))

    def test_scale_two_measures_and_draws_twice_as_large(self):
        lines, rows = self.scene(
            setup="""
              F = font.load("dejavu16.bft")
              F2 = font.load("dejavu16.bft", 2)
              fonts = {F, F2}
              print(font.size(F, "Wide text"))
              print(font.size(F2, "Wide text"))
              local a, b = font.rect(F, "Wide text", vec2(0, 0), 2), font.rect(F2, "Wide text", vec2(0, 0))
              print(a.l == b.l and a.t == b.t and a.r == b.r and a.b == b.b)
            """,
            render="""
              video.draw_text(F, 0, "Wide text", vec2(10, 10), rgba(1, 1, 1, 1))
              video.draw_text(F2, 0, "Wide text", vec2(10, 60), rgba(1, 1, 1, 1))
            """,
            files=fixture_files("dejavu16"))
        w1, h1 = map(float, lines[0].split())
        w2, h2 = map(float, lines[1].split())
        self.assertEqual((w2, h2), (2 * w1, 2 * h1))
        self.assertEqual(lines[2], "true")
        small = bbox(ink(rows, 0, 0, 320, 50))
        big = bbox(ink(rows, 0, 50, 320, 240))
        self.assertAlmostEqual(big[2] - big[0], 2 * (small[2] - small[0]), delta=2)
        self.assertAlmostEqual(big[3] - big[1], 2 * (small[3] - small[1]), delta=2)

    def test_space_advance_falls_back_to_a(self):
        lines, rows = self.scene(
            setup="""
              F = font.load("dejavu16.bft")
              N = font.load("dejavu16-nospace.bft")
              fonts = {F, N}
              print((font.size(F, " ")), (font.size(F, "a")), (font.size(F, "   ")))
              print((font.size(N, " ")), (font.size(N, "a")), (font.size(N, "   ")))
            """,
            render="""
              video.draw_text(N, 0, "a", vec2(10, 10), rgba(1, 1, 1, 1))
              video.draw_text(N, 0, "a a", vec2(10, 40), rgba(1, 1, 1, 1))
              video.draw_text(N, 0, "   ", vec2(10, 70), rgba(1, 1, 1, 1))
            """,
            files=fixture_files("dejavu16", "dejavu16-nospace"))
        space, a, three = map(float, lines[0].split())
        self.assertNotEqual(space, a, "the full font has its own space")
        self.assertEqual(three, 3 * space)
        self.assertEqual(list(map(float, lines[1].split())), [a, a, 3 * a])
        one = ink(rows, 0, 0, 320, 30)
        pair = ink(rows, 0, 30, 320, 60)
        expected = {(x, y + 30): c for (x, y), c in one.items()}
        expected.update({(x + 2 * int(a), y + 30): c for (x, y), c in one.items()})
        self.assertEqual(pair, expected)
        self.assertEqual(ink(rows, 0, 60, 320, 240), {})

    def test_load_forms_and_fatal_loads(self):
        run = self.run_game("""
            video.init(64, 64, "load")
            local a = font.load("fonts/dejavu16.bft", "fonts/")
            local b = font.load("fonts/dejavu16.bft", 2, "fonts/")
            local c = font.load("dejavu16.bft")
            local d = font.load("dejavu16.bft", 0.5)
            for _, f in ipairs({a, b, c, d}) do print(font.size(f, "x")) end
            font.free(b)
            b = font.load("dejavu16.bft", 2)
            for _, f in ipairs({a, b, c, d}) do font.free(f) end
            video.close()
        """ + END_GAME, fixture_files("dejavu16") | fixture_files("dejavu16", folder="fonts/"))
        self.assert_clean_exit(run)
        w, h = 8, 16  # "x" at 16 px
        self.assertEqual(list(map(float, run.stdout.split())),
                         [w, h, 2 * w, 2 * h, w, h, w / 2, h / 2])
        self.assertEqual(run.log.count("Loading texture from file fonts/dejavu16.png"), 1)
        self.assertEqual(run.log.count("Loading texture from file dejavu16.png"), 1)

        bad = {"FNOT\x10\x00": "ERROR: Trying to load invalid font file",
               "FONT\x10": "ERROR: File reading error. Unexpected EOF?"}
        for text, message in bad.items():
            with self.subTest(file=text):
                run = self.run_game('video.init(64, 64, "bad") font.load("bad.bft")',
                                    {"bad.bft": text.encode("latin-1")})
                self.assertEqual(run.code, 1)
                self.assertIn(message, run.log)
        run = self.run_game("""
            video.init(64, 64, "five")
            for i = 1, 5 do font.load("dejavu16.bft") print(i) end
        """, fixture_files("dejavu16"))
        self.assertEqual(run.code, 1)
        self.assertEqual(run.stdout.split(), ["1", "2", "3", "4"])
        self.assertIn("ERROR: Font pool overflow", run.log)

    def test_font_and_draw_text_messages(self):
        wrong = "wrong number of arguments provided to "
        bad_text = "bad argument provided to video.draw_text"
        self.check_errors({
            'font.load("dejavu16.bft")': "video not initialized",
            'video.init(64, 64, "messages")': "ok",
            'rawset(_G, "F", font.load("dejavu16.bft"))': "ok",
            'rawset(_G, "G", font.load("dejavu16.bft", 1))': "ok",
            'rawset(_G, "T", tex.load("dejavu16.png"))': "ok",
            'font.load()': wrong + "font.load",
            'font.load("dejavu16.bft", 1, "", 4)': wrong + "font.load",
            'font.load("dejavu16.bft", {})': "bad argument #2 to 'font.load' (string expected, got table)",
            'font.load("dejavu16.bft", "a", "b")': "bad argument #2 to 'font.load' (number expected, got string)",
            'font.load("dejavu16.bft", 1, {})': "bad argument #3 to 'font.load' (string expected, got table)",
            'font.size(F)': wrong + "font.size; got 1, expected 2",
            'font.size(F, {})': "bad argument #2 to 'font.size' (string expected, got table)",
            'font.size(vec2(), "x")': "bad argument #1 to 'font.size' (font handle expected, got table)",
            'font.size(T, "x")': "bad argument #1 to 'font.size' (font handle expected, got userdata)",
            'font.rect(F, "x")': wrong + "font.rect",
            'font.rect(F, "x", vec2(), 1, 2)': wrong + "font.rect",
            'font.rect(F, "x", 5)': "bad argument #3 to 'font.rect' (table expected, got number)",
            'font.rect(F, "x", {x = 1})': "bad argument #3 to 'font.rect' (number expected in field 'y', got nil)",
            'font.rect(F, "x", vec2(), "s")': "bad argument #4 to 'font.rect' (number expected, got string)",
            'font.rect(F, "x", {x = 1, y = 2}, 2)': "ok",
            'font.free()': wrong + "font.free; got 0, expected 1",
            'font.free(F, F)': wrong + "font.free; got 2, expected 1",
            'video.draw_text(F, 0, "x")': wrong + "video.draw_text",
            'video.draw_text(F, 0, "x", vec2(), rgba(1, 1, 1, 1), 1)': wrong + "video.draw_text",
            'video.draw_text(F, 16, "x", vec2())': bad_text,
            'video.draw_text(F, -1, "x", vec2())': bad_text,
            'video.draw_text(F, "x", "x", vec2())': bad_text,
            'video.draw_text(F, 0, "x", 5)': bad_text,
            'video.draw_text(F, 0, "x", vec2(), 5)': bad_text,
            'video.draw_text(vec2(), 0, "x", vec2(), 5)': bad_text,  # the colour is read first
            'video.draw_text(F, 0, {}, vec2())': "bad argument #3 to 'video.draw_text' (string expected, got table)",
            'video.draw_text(vec2(), 0, "x", vec2())':
                "bad argument #1 to 'video.draw_text' (font handle expected, got table)",
            'video.draw_text(F, 15, "x", vec2(1, 2))': "ok",
            'video.draw_text(F, 0, "x", vec2(1, 2), rgba(1, 0, 0, 1))': "ok",
            'video.draw_text_centered(F, 0, "x")': wrong + "video.draw_text",
            'video.draw_text_centered(F, 0, "x", vec2(), 1, rgba(1, 1, 1, 1), 7)':
                wrong + "video.draw_text",
            'video.draw_text_centered(F, 16, "x", vec2())': bad_text,
            'video.draw_text_centered(F, 0, "x", 1)': bad_text,
            'video.draw_text_centered(F, 0, "x", vec2(), "s")': bad_text,
            'video.draw_text_centered(F, 0, "x", vec2(), rgba(1, 1, 1, 1), 2)': bad_text,
            'video.draw_text_centered(F, 0, "x", vec2(), 2, 3)': bad_text,
            'video.draw_text_centered(F, 0, "x", vec2())': "ok",
            'video.draw_text_centered(F, 0, "x", vec2(), 2)': "ok",
            'video.draw_text_centered(F, 0, "x", vec2(), rgba(1, 1, 1, 1))': "ok",
            'video.draw_text_centered(F, 0, "x", vec2(), 0.5, rgba(1, 1, 1, 1))': "ok",
            # a freed handle, and one whose slot a later load reused
            'font.free(G)': "ok",
            '(font.free(G))': "invalid font handle passed to font.free",
            'font.size(G, "x")': "invalid font handle passed to font.size",
            'rawset(_G, "H", font.load("dejavu16.bft"))': "ok",
            'font.rect(G, "x", vec2())': "invalid font handle passed to font.rect",
            'video.draw_text(G, 0, "x", vec2())': "invalid font handle passed to video.draw_text",
            'video.draw_text_centered(G, 0, "x", vec2())':
                "invalid font handle passed to video.draw_text_centered",
            'font.free(H)': "ok",
            'font.free(F)': "ok",
            'tex.free(T)': "ok",
            '(video.close())': "ok",
        }, files=fixture_files("dejavu16"))


if __name__ == "__main__":
    unittest.main()
