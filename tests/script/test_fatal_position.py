"""A fatal error raised inside a script call names the script line that made
it: the message first, then "at FILE:LINE" and the traceback, on standard
error and in the log. Fatal errors outside any script call stay one line."""
import unittest

from tarnix_test import WindowTest, write_png
from test_particles import description, psystem

SHEET = """
( sprsheet _
    ( img hero ( tex sheet.png ) ( src 0,0,8,8 ) )
    ( anim walk ( tex sheet.png ) ( src 0,0,4,4 ) ( frames 2 ) ( offset 4,4 ) )
)
"""


def png8(path):
    write_png(path, 8, 8, lambda x, y: (255, 255, 255, 255))


FILES = {
    "sprites.mml": SHEET, "sheet.png": png8, "white.png": png8,
    "fx/particles.mml": description(psystem("spark")), "fx/white.png": png8,
    "fx.mml": "(mfx _ (effects _ (e boom (particles smoke))))",
    "broken.btm": b"BTM\x00\x01",
    "broken.bft": b"FNOT\x10\x00",
    "odd.png": lambda p: write_png(p, 3, 8, lambda x, y: (0, 0, 0, 255)),
}

# Each kind of fatal error a script can reach, raised on line 4 of
# mirel_scripts/level.lua inside the function `act`, called from main.lua.
CASES = [
    ("sprite", 'sprsheet.init("sprites.mml") sprsheet.draw("runn", 0, vec2(1, 1))',
     "Sprite runn does not exist"),
    ("animation", 'sprsheet.init("sprites.mml") sprsheet.get_anim("walk", 5)',
     "Trying to get 5 frame out of 2"),
    ("particle system", 'particles.init("fx/", 0) particles.spawn("smoke", vec2(1, 1))',
     "Trying to spawn psystem with non-existing description smoke"),
    ("effect", 'particles.init("fx/", 0) mfx.init("fx.mml") mfx.trigger("boom")',
     "Trying to spawn psystem with non-existing description smoke"),
    ("tilemap", 'tilemap.load("broken.btm")', "broken.btm"),
    ("font", 'font.load("broken.bft")', "Trying to load invalid font file"),
    ("texture", 'tex.load("odd.png")', "Texture dimensions is not power of 2"),
]


class FatalPositionTest(WindowTest):
    def test_each_kind_names_the_script_line(self):
        for kind, call, message in CASES:
            with self.subTest(kind=kind):
                level = "local level = {}\n\nfunction level.act()\n  %s\nend\nreturn level\n" % call
                run = self.run_game("""
                    video.init(64, 64, "fatal")
                    sound.init()
                    local level = require("level")
                    states.register("play", { update = function() level.act() return true end })
                    states.push("play")
                """, {**FILES, "mirel_scripts/level.lua": level})
                self.assertEqual(run.code, 1, run.stderr)
                for text in (run.stderr, run.log):
                    entry = text[text.index("ERROR: "):]
                    first, _, rest = entry.partition("\n")
                    self.assertIn(message, first)
                    self.assertTrue(rest.startswith("at mirel_scripts/level.lua:4\n"), entry)
                    self.assertIn("stack traceback:", rest)
                    self.assertIn("mirel_scripts/level.lua:4: in function 'act'", rest)
                    self.assertIn("mirel_scripts/main.lua:5: in function", rest)

    def test_outside_script_calls_the_message_stays_one_line(self):
        # The state loop itself finds the state's table gone between frames.
        run = self.run_game("""
            states.register("a", { update = function() states.storage.a = nil return true end })
            states.push("a")
        """)
        self.assertEqual(run.code, 1, run.stderr)
        self.assertIn("ERROR: Unable to call state func a.render! No such state.\n", run.stderr)
        self.assertNotIn("stack traceback", run.stderr)


if __name__ == "__main__":
    unittest.main()
