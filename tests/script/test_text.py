"""Text beyond one line and beyond ASCII: font.wrap's rules as a table of
cases (with the monospaced error-screen font, so widths count in columns),
video.draw_text_box's lines and alignment against draw_text on real pixels,
UTF-8 drawn by code point and other bytes drawn as bytes, and fonts of the
old and the new ".bft" version drawing alike."""
import os
import shutil
import struct
import unittest

from tarnix_test import END_GAME, TARNIX, WindowTest, read_png, screenshot_scene
from test_font import FIXTURES, fixture_files, ink

DATA = os.path.join(os.path.dirname(TARNIX), "data")


def mono_files():
    """DejaVu Sans Mono 14 px, baked by the build for the error screen."""
    return {name: lambda path, name=name: shutil.copy(os.path.join(DATA, name), path)
            for name in ("error-font.bft", "error-font.png")}


def version1(bft):
    """A version 2 ".bft" (codes 0-255 only) rewritten as a version 1 file."""
    assert bft[:4] == b"FONV"
    line_height, name_length = struct.unpack_from("<HH", bft, 6)
    name = bft[10:10 + name_length]
    count, = struct.unpack_from("<I", bft, 10 + name_length)
    out = b"FONT" + struct.pack("<HH", line_height, name_length) + name + struct.pack("<H", count)
    for i in range(count):
        code, *values = struct.unpack_from("<I7h", bft, 14 + name_length + 18 * i)
        assert code < 256
        out += struct.pack("<8h", code, *values)
    return out


def shifted(pixels, dx, dy):
    return {(x + dx, y + dy): c for (x, y), c in pixels.items()}


# (text as a Lua literal, width in columns) -> the lines, joined by "|".
WRAP_CASES = {
    ('"hello world"', 11): "hello world",
    ('"hello world"', 10): "hello|world",
    ('"hello world"', 5): "hello|world",
    ('"hello   world"', 6): "hello|world",    # the spaces at a break go
    ('"one two three"', 7): "one two|three",
    ('"abcdefghij"', 4): "abcd|efgh|ij",       # a word wider than the line
    ('"ab cdefghijk"', 4): "ab|cdef|ghij|k",
    ('"  indented text"', 10): "  indented|text",  # leading spaces stay
    ('"ab   "', 10): "ab   ",                  # trailing spaces that fit stay
    ('"ab   "', 3): "ab",                      # ... and go when they don't
    ('"a\\nb"', 10): "a|b",
    ('"a\\n\\nb"', 10): "a||b",
    ('"a\\r\\nb"', 10): "a|b",
    ('"a\\n"', 10): "a|",
    ('"\\n"', 10): "|",
    ('""', 10): "",                            # no lines at all
    ('"xy"', 0): "x|y",                        # at least one code per line
    ('"ab cd"', 1e9): "ab cd",
    ('"\\195\\169\\195\\169\\195\\169 \\195\\169\\195\\169"', 3): "\\233\\233\\233|\\233\\233",
    ('"\\195\\169\\195\\169\\195\\169\\195\\169"', 2): "\\233\\233|\\233\\233",
    ('"\\255\\255\\255\\255"', 2): "\\255\\255|\\255\\255",  # not UTF-8: bytes
}


class WrapTest(WindowTest):
    def test_wrap_table_of_cases(self):
        calls = []
        for (text, columns) in WRAP_CASES:
            calls.append(f"show(font.wrap(F, {text}, {columns} * COLUMN))")
        run = self.run_game("""
            video.init(64, 64, "wrap")
            F = font.load("error-font.bft")
            COLUMN = font.size(F, "M")
            assert(font.size(F, "\\195\\169") == COLUMN and font.size(F, "i") == COLUMN)
            -- lines joined by "|", UTF-8 shown as Latin-1 escapes
            function show(lines)
              local out = table.concat(lines, "|")
              out = out:gsub("\\195([\\128-\\191])", function(c) return "\\\\" .. (c:byte() + 64) end)
              out = out:gsub("\\255", "\\\\255")
              print("[" .. out .. "]")
            end
            """ + "\n".join(calls) + """
            font.free(F)
            video.close()
        """ + END_GAME, mono_files())
        self.assert_clean_exit(run)
        got = [line[1:-1] for line in run.stdout.splitlines()]
        self.assertEqual(dict(zip(WRAP_CASES, got)), WRAP_CASES)

    def test_wrapped_lines_fit_and_agree_with_size(self):
        # A proportional font: every line measures at most the width (but a
        # single code), and the lines hold the text's words in order.
        run = self.run_game("""
            video.init(64, 64, "wrap")
            local F = font.load("dejavu16.bft")
            local text = "The quick brown fox jumps over the lazy dog; p\\195\\169ch\\195\\169 " ..
                         "supercalifragilisticexpialidocious words wrap."
            for _, width in ipairs({1, 37.5, 60, 100, 150, 1000}) do
              local lines = font.wrap(F, text, width)
              local words = {}
              for i, line in ipairs(lines) do
                local w = font.size(F, line)
                assert(w <= width or #line <= 2, width .. ": " .. line .. " " .. w)
                words[#words + 1] = line
              end
              print(width, #lines, (table.concat(words, " "):gsub(" ", "")))
            end
            font.free(F)
            video.close()
        """ + END_GAME, fixture_files("dejavu16"))
        self.assert_clean_exit(run)
        rows = [line.split("\t") for line in run.stdout.splitlines()]
        flat = "Thequickbrownfoxjumpsoverthelazydog;p\u00e9ch\u00e9" \
               "supercalifragilisticexpialidociouswordswrap."
        self.assertEqual([joined for _, _, joined in rows], [flat] * 6)
        counts = [int(count) for _, count, _ in rows]
        self.assertEqual(counts, sorted(counts, reverse=True))
        self.assertEqual(counts[-1], 1)

    def test_messages(self):
        wrong = "wrong number of arguments provided to "
        self.check_errors({
            'font.wrap(F, "x")': wrong + "font.wrap; got 2, expected 3",
            'font.wrap(F, "x", -1)':
                "bad argument #3 to 'font.wrap' (width of 0 or more expected)",
            'font.wrap(F, "x", 0/0)':
                "bad argument #3 to 'font.wrap' (width of 0 or more expected)",
            'font.wrap(F, {}, 5)': "bad argument #2 to 'font.wrap' (string expected, got table)",
            'font.wrap(5, "x", 5)':
                "bad argument #1 to 'font.wrap' (font handle expected, got number)",
            'video.draw_text_box(F, 0, "x")': wrong + "video.draw_text_box; got 3, expected 4 to 6",
            'video.draw_text_box(F, 0, "x", R, nil, "left", 1)':
                wrong + "video.draw_text_box; got 7, expected 4 to 6",
            'video.draw_text_box(F, 16, "x", R)':
                "bad argument #2 to 'video.draw_text_box' (integer 0-15 expected, got 16)",
            'video.draw_text_box(F, 0, "x", vec2())': "bad rect passed to video.draw_text_box",
            'video.draw_text_box(F, 0, "x", rect(10, 0, 0, 10))':
                "bad rect passed to video.draw_text_box",
            'video.draw_text_box(F, 0, "x", R, 5)': "bad colour passed to video.draw_text_box",
            'video.draw_text_box(F, 0, "x", R, nil, "middle")':
                "bad align passed to video.draw_text_box",
            'video.draw_text_box(F, 0, "x", R, nil, 1)': "bad align passed to video.draw_text_box",
            'video.draw_text_box(F, 0, "x", R, rgba(1, 1, 1, 1), "right")': "ok",
            'video.draw_text_box(F, 0, "x", R, nil, "center")': "ok",
            'font.free(F)': "ok",
            'font.wrap(F, "x", 5)': "invalid font handle passed to font.wrap",
            'video.draw_text_box(F, 0, "x", R)': "invalid font handle passed to video.draw_text_box",
        }, prelude="""
            video.init(64, 64, "messages")
            F = font.load("dejavu16.bft")
            R = rect(0, 0, 100, 100)
        """, files=fixture_files("dejavu16"))


class TextBoxTest(WindowTest):
    def test_lines_and_alignment_match_draw_text(self):
        # Top half: three boxes (left, center, right) drawn by draw_text_box;
        # bottom half: the same lines drawn one by one with draw_text where
        # the box should put them. The pixels must be the same.
        run = self.run_game("""
            video.init(480, 240, "box")
            F = font.load("dejavu16.bft")
            TEXT = "Wrap me in a box, please\\nnow"
            WHITE = rgba(1, 1, 1, 1)
            local h = font.size(F, "x") and select(2, font.size(F, "x"))
            LINES = font.wrap(F, TEXT, 100)
            print(#LINES, h)
        """ + screenshot_scene("""
            local used
            for i, align in ipairs({"left", "center", "right"}) do
              local box = rect(10 + (i - 1) * 150, 5, 110 + (i - 1) * 150, 60)
              used = video.draw_text_box(F, 0, TEXT, box, WHITE, align)
              local _, h = font.size(F, "x")
              for k, line in ipairs(LINES) do
                local w = font.size(F, line)
                local free = 100 - w
                local x = box.l + math.floor(free * ({left = 0, center = 0.5, right = 1})[align])
                video.draw_text(F, 0, line, vec2(x, 125 + (k - 1) * h), WHITE)
              end
            end
            USED = used
        """) + """
            function game_close()
              print(USED)
              font.free(F)
              video.close()
            end
        """, fixture_files("dejavu16"))
        self.assert_clean_exit(run)
        count, height, used = (float(v) for v in run.stdout.split())
        self.assertEqual(count, 3)  # "Wrap me in a", "box, please", "now"
        self.assertEqual(used, count * height)
        rows = read_png(run.path("shot.png"))[2]
        box = ink(rows, 0, 0, 480, 120)
        lines = ink(rows, 0, 120, 480, 240)
        self.assertGreater(len(box), 200)
        self.assertEqual(box, shifted(lines, 0, -120))
        # the right-aligned box ends its lines near its right edge, the left
        # one starts them at its left edge
        xs = [x for x, _ in box]
        self.assertLessEqual(max(xs), 410)
        self.assertGreaterEqual(max(xs), 405)
        self.assertLessEqual(min(xs), 12)


class Utf8Test(WindowTest):
    def scene(self, render, files, setup=""):
        run = self.run_game(f"""
            video.init(320, 240, "utf8")
            F = font.load("dejavu16.bft")
            X = font.load("dejavu16-ext.bft")
            W = rgba(1, 1, 1, 1)
            {setup}
            {screenshot_scene(render)}
            function game_close()
              font.free(F) font.free(X)
              if O then font.free(O) end
              video.close()
            end
        """, files)
        self.assert_clean_exit(run)
        return run.stdout.splitlines(), read_png(run.path("shot.png"))[2]

    def test_code_points_and_bytes(self):
        # Rows of 30 pixels; each pair of rows must draw the same pixels.
        pairs = [
            # é as UTF-8 draws glyph 233, as the Latin-1 byte 233 does
            ('"caf\\195\\169"', '"caf\\233"'),
            # a code point the font lacks (s circumflex, U+015D) draws "?"
            ('"a\\197\\157b"', '"a?b"'),
            # not UTF-8 (a lone lead byte): each byte is its Latin-1 glyph
            ('"\\195\\169\\255"', '"\\195\\131\\194\\169\\195\\191"'),
        ]
        render = []
        for i, (a, b) in enumerate(pairs):
            render.append(f"video.draw_text(F, 0, {a}, vec2(10, {60 * i + 5}), W)")
            render.append(f"video.draw_text(F, 0, {b}, vec2(10, {60 * i + 35}), W)")
        # the extended font has U+015D: not a "?"
        render.append('video.draw_text(X, 0, "a\\197\\157b", vec2(150, 5), W)')
        render.append('video.draw_text(X, 0, "a?b", vec2(150, 35), W)')
        lines, rows = self.scene("\n".join(render), fixture_files("dejavu16", "dejavu16-ext"),
                                 setup="""
            print(font.size(F, "caf\\195\\169") == font.size(F, "caf\\233"))
            print(font.size(F, "a\\197\\157b") == font.size(F, "a?b"))
            print(font.size(F, "\\195\\169\\255") == font.size(F, "\\195\\131\\194\\169\\195\\191"))
            -- a byte the font has no glyph for (128) shows nothing in a byte
            -- string; the same code point from UTF-8 shows "?"
            print(font.size(F, "a\\128b") == font.size(F, "ab"))
            print(font.size(F, "a\\194\\128b") == font.size(F, "a?b"))
        """)
        self.assertEqual(lines, ["true"] * 5)
        for i in range(len(pairs)):
            with self.subTest(pair=pairs[i]):
                top = ink(rows, 0, 60 * i, 140, 60 * i + 30)
                bottom = ink(rows, 0, 60 * i + 30, 140, 60 * i + 60)
                self.assertGreater(len(top), 20)
                self.assertEqual(top, shifted(bottom, 0, -30))
        ext = ink(rows, 150, 0, 320, 30)
        question = ink(rows, 150, 30, 320, 60)
        self.assertGreater(len(ext), 20)
        self.assertNotEqual(ext, shifted(question, 0, -30))

    def test_old_and_new_font_files_draw_alike(self):
        with open(os.path.join(FIXTURES, "dejavu16.bft"), "rb") as f:
            new = f.read()
        files = fixture_files("dejavu16")
        files["old.bft"] = version1(new)
        lines, rows = self.scene("""
            video.draw_text(F, 0, "Hello, caf\\195\\169 \\233!", vec2(10, 10), W)
            video.draw_text(O, 0, "Hello, caf\\195\\169 \\233!", vec2(10, 110), W)
        """, files | fixture_files("dejavu16-ext"), setup="""
            O = font.load("old.bft")
            print(font.size(O, "Hello, caf\\195\\169") == font.size(F, "Hello, caf\\195\\169"))
            local a, b = font.wrap(O, "one two three", 50), font.wrap(F, "one two three", 50)
            print(table.concat(a, "|") == table.concat(b, "|"))
            font.free(O)
            O = font.load("old.bft")
        """)
        self.assertEqual(lines, ["true", "true"])
        new_ink = ink(rows, 0, 0, 320, 100)
        self.assertGreater(len(new_ink), 50)
        self.assertEqual(new_ink, shifted(ink(rows, 0, 100, 320, 200), 0, -100))


if __name__ == "__main__":
    unittest.main()
