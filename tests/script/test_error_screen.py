"""The error screen: a script error that ends the game shows its message and
traceback in the window until Escape; the process then ends exactly as it
does without the screen."""
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import time
import unittest

from tarnix_test import TARNIX, WindowTest, read_png

FONT = os.path.join(os.path.dirname(TARNIX), "data", "error-font.bft")
CAPTION = "tarnix: script error"
SCREEN_ON = {"TARNIX_ERROR_SCREEN": "1", "TARNIX_ERROR_SCREEN_SHOT": "screen.png"}

# Where the screen puts its text: a 6-pixel band, then lines from (16, 22).
MARGIN, TOP = 16, 22
WIDTH, HEIGHT = 800, 600  # the screen's window (the games' windows are smaller)

LONG = "a message long enough to wrap " * 6
CASES = {
    "update": """
        video.init(320, 200, "game")
        local function explode() error("%s") end
        states.register("s", { update = function() explode() return true end })
        states.push("s")
    """ % LONG,
    "game_init": "function game_init() states.push('nope') end",
    "entry script": "print('before') this is not lua",
    "fatal error in a script call": """
        video.init(320, 200, "game")
        states.register("s", { update = function() tex.load("missing.png") return true end })
        states.push("s")
    """,
}


# The colours of the title, the message, the traceback and the hint line.
TITLE, MESSAGE, DETAILS, HINT = (255, 0x60, 0x60), (255, 255, 255), (0xB0,) * 3, (0x80,) * 3


def lit(rows, area=None):
    """The non-black pixels, {(x, y): (r, g, b)}, in area (left, top, right,
    bottom) if given."""
    left, top, right, bottom = area or (0, 0, len(rows[0]), len(rows))
    return {(x, y): rows[y][x][:3] for y in range(top, bottom) for x in range(left, right)
            if rows[y][x][:3] != (0, 0, 0)}


class ErrorScreenTest(WindowTest):
    # The screen waits for a real key press.
    fixed_step = False
    def wait_for_png(self, game, path, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    if f.read().endswith(b"IEND\xaeB`\x82"):
                        return read_png(path)[2]
            self.assertIsNone(game.proc.poll(), "the game ended without showing the screen")
            time.sleep(0.05)
        self.fail("no screenshot of the error screen")

    def show_and_escape(self, folder, tarnix=TARNIX):
        """Runs the game in folder with the screen on; returns (the first
        frame's rows, the Run after Escape)."""
        game = self.start_game_in(folder, env=SCREEN_ON, tarnix=tarnix)
        rows = self.wait_for_png(game, os.path.join(folder, "screen.png"))
        window = self.window_id(CAPTION)
        time.sleep(0.2)
        self.assertIsNone(game.proc.poll(), "the screen waits for the user")
        self.xdotool("windowfocus", "--sync", window)
        # Held until the game ends: the pump sees keys held at a frame's end.
        self.xdotool("keydown", "Escape")
        try:
            return rows, game.finish()
        finally:
            self.xdotool("keyup", "Escape")

    def assert_same_end(self, run, plain):
        """The same status, output and log; the memory report's figures
        count the screen's own allocations too."""
        def figures_out(text):
            return re.sub(r"(Total allocations|Peak dynamic memory usage): \d+",
                          r"\1: N", text)
        self.assertEqual((run.code, run.stdout.rstrip("\n"), figures_out(run.stderr)),
                         (plain.code, plain.stdout.rstrip("\n"), figures_out(plain.stderr)))
        self.assertEqual(run.log, plain.log)
        self.assertEqual(run.read("memory.txt"), plain.read("memory.txt"))

    def font_metrics(self):
        run = self.run_game(f"""
            video.init(64, 64, "metrics")
            local f = font.load("{FONT}", "{os.path.dirname(FONT)}/")
            print(font.size(f, "M"))
            os.exit(0)
        """)
        advance, height = map(float, run.stdout.split())
        return advance, height

    def reference_lines(self, message, traceback):
        """The screen's lines and their colours as the test expects them:
        the message wrapped at the columns that fit, tabs as four spaces."""
        advance, _ = self.font_metrics()
        columns = int((WIDTH - 2 * MARGIN) / advance)
        lines = [("Error", TITLE), ("", None)]
        lines += [(l, MESSAGE) for l in textwrap.wrap(message, columns, break_on_hyphens=False)]
        if traceback:
            lines += [("", None)] + [(l.replace("\t", "    "), DETAILS)
                                     for l in traceback.splitlines()]
        return lines + [("", None), ("Press Escape or close the window to quit.", HINT)]

    def test_screen_shows_message_and_traceback_until_escape(self):
        for name, script in CASES.items():
            with self.subTest(error=name):
                plain = self.run_game(script)
                self.assertEqual(plain.code, 1, plain.stderr)
                rows, run = self.show_and_escape(self.make_game(script))
                self.assert_same_end(run, plain)
                self.assertEqual((len(rows[0]), len(rows)), (WIDTH, HEIGHT))
                self.assertEqual(rows[2][100][:3], (0xD0, 0x30, 0x30), "the red band")
                self.assertIn(TITLE, lit(rows, (0, TOP, WIDTH, TOP + 16)).values(), "the title")
                self.assertTrue(lit(rows, (MARGIN, TOP, WIDTH - MARGIN, TOP + 40)),
                                "text under the band")
                self.assertFalse(lit(rows, (WIDTH - MARGIN + 1, TOP, WIDTH, HEIGHT)),
                                 "long lines wrap inside the margin")

    def test_pixels_are_the_message_and_traceback(self):
        script = CASES["update"]
        plain = self.run_game(script)
        message = plain.stderr.split("PANIC: unprotected error in call to Lua API (")[1]
        message = message.split(")\n")[0]
        traceback = plain.stderr.split(message + "\n")[1].split("\nINFO:")[0]
        self.assertTrue(traceback.startswith("stack traceback:\n\t"), traceback)
        lines = self.reference_lines(message, traceback)
        self.assertGreater(sum(color == MESSAGE for _, color in lines), 1, "a wrapped message")

        # The same lines drawn by a game with the same font at the same places.
        _, height = self.font_metrics()
        draw = "\n".join(
            f"video.draw_text(F, 1, {line!r}, vec2({MARGIN}, {TOP + i * height}), "
            f"rgba({color[0]}/255, {color[1]}/255, {color[2]}/255, 1))"
            for i, (line, color) in enumerate(lines) if line)
        reference = self.run_game(f"""
            video.init({WIDTH}, {HEIGHT}, "reference")
            F = font.load("{FONT}", "{os.path.dirname(FONT)}/")
            local frame = 0
            states.register("r", {{
              update = function()
                frame = frame + 1
                if frame == 2 then video.screenshot("ref.png") end
                return frame < 3
              end,
              render = function()
                {draw}
                return true
              end,
            }})
            states.push("r")
        """)
        self.assertEqual(reference.code, 0, reference.stderr)
        want = lit(read_png(reference.path("ref.png"))[2], (0, TOP, WIDTH, HEIGHT))

        rows, run = self.show_and_escape(self.make_game(script))
        self.assert_same_end(run, plain)
        self.assertEqual(lit(rows, (0, TOP, WIDTH, HEIGHT)), want)

    def test_without_its_font_the_screen_is_plain(self):
        # A copy of the runtime with no data/ folder beside it.
        folder = tempfile.mkdtemp(prefix="tarnix-bin-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        tarnix = shutil.copy(TARNIX, folder)
        script = CASES["game_init"]
        plain = self.run_game(script)
        rows, run = self.show_and_escape(self.make_game(script), tarnix)
        self.assert_same_end(run, plain)
        self.assertEqual(rows[2][100][:3], (0xD0, 0x30, 0x30))
        self.assertFalse(lit(rows, (0, 8, WIDTH, HEIGHT)))

    def test_off_without_display_or_when_turned_off(self):
        script = CASES["game_init"]
        plain = self.run_game(script)
        for env in ({"TARNIX_ERROR_SCREEN": "0", "TARNIX_ERROR_SCREEN_SHOT": "screen.png"},
                    dict(SCREEN_ON, DISPLAY="")):
            with self.subTest(env=env):
                run = self.run_game(script, env=env, timeout=20)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.stdout, plain.stdout)
                self.assertIsNone(run.read("screen.png"))


if __name__ == "__main__":
    unittest.main()
