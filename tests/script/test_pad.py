"""Gamepads without hardware: SDL's virtual controller, plugged in, pressed
and pulled out by a test pad script (TARNIX_TEST_PAD: lines "FRAME CONTROL
VALUE", applied at the start of that pump) on the fixed-step clock, read back
through the pad module, the engine keys and the demo game."""
import os
import shutil
import unittest

from tarnix_test import END_GAME, WindowTest
from test_demo import DEMO, LEFT_BY_RUNS

# Prints one line per update: "f=<frame> n=<pads> [pa=<down><pressed><released>
# lx=<leftx> tl=<triggerleft>] <engine key>=<pressed><down><up> ...".
GAME = """
io.stdout:setvbuf("line")
video.init(64, 64, "pad test")
local function bits(a, b, c) return (a and "1" or "0") .. (b and "1" or "0") .. (c and "1" or "0") end
local frame = 0
states.register("s", { update = function()
  frame = frame + 1
  local line = { "f=" .. frame, "n=" .. pad.count() }
  if pad.count() > 0 then
    line[#line + 1] = "name=" .. pad.name(0):gsub(" ", "_")
    line[#line + 1] = "pa=" .. bits(pad.down(0, "a"), pad.pressed(0, "a"), pad.released(0, "a"))
    line[#line + 1] = string.format("lx=%.2f tl=%.2f", pad.axis(0, "leftx"),
                                    pad.axis(0, "triggerleft"))
  end
  for _, k in ipairs({ "_up", "_down", "_left", "_right", "a", "b", "pause" }) do
    line[#line + 1] = k .. "=" .. bits(key.pressed(key[k]), key.down(key[k]), key.up(key[k]))
  end
  print(table.concat(line, " "))
  if frame == 50 then states.pop() end
  return true
end })
states.push("s")
function game_close() video.close() end
"""

# What pump N changes, update N + 1 sees.
PAD_SCRIPT = """
# plugged in at the start
2 attach
4 a 1
7 a 0
10 dpup 1
12 dpup 0
# inside the dead zone, then past it
14 leftx 0.4
16 leftx 0.6
18 leftx -1
20 leftx 0
22 lefty -0.9
24 lefty 0
26 b 1
28 b 0
30 start 1
32 start 0
34 triggerleft 1
36 detach
38 attach
# the d-pad and the stick hold right together: right is held until both let go
40 dpright 1
42 leftx 1
44 dpright 0
46 leftx 0
"""


def parse(line):
    return dict(part.split("=", 1) for part in line.split())


class PadTest(WindowTest):
    def run_pad_game(self, main_lua, pad_script, files=None):
        folder = self.make_game(main_lua, files)
        with open(os.path.join(folder, "pad.txt"), "w") as f:
            f.write(pad_script)
        return self.run_in(folder, env={"TARNIX_TEST_PAD": "pad.txt"})

    def test_pad_module_and_engine_keys(self):
        run = self.run_pad_game(GAME, PAD_SCRIPT)
        self.assert_clean_exit(run)
        frames = {int(f["f"]): f for f in map(parse, run.stdout.splitlines())}
        expected = {
            # frame: {field: value}
            2: {"n": "0", "pa": None},
            3: {"n": "1", "name": "Virtual_Controller", "pa": "000", "lx": "0.00"},
            5: {"pa": "110", "a": "110"},
            6: {"pa": "100", "a": "100"},
            8: {"pa": "001", "a": "001"},
            9: {"pa": "000", "a": "000"},
            11: {"_up": "110"},
            12: {"_up": "100"},
            13: {"_up": "001"},
            15: {"lx": "0.40", "_right": "000"},
            17: {"lx": "0.60", "_right": "110"},
            19: {"lx": "-1.00", "_right": "001", "_left": "110"},
            21: {"_left": "001"},
            23: {"_up": "110"},
            25: {"_up": "001"},
            27: {"b": "110"},
            29: {"b": "001"},
            31: {"pause": "110", "a": "000"},
            33: {"pause": "001"},
            35: {"tl": "1.00"},
            37: {"n": "0"},
            39: {"n": "1", "tl": "0.00"},
            41: {"_right": "110"},
            43: {"_right": "100"},
            45: {"_right": "100"},
            47: {"_right": "001"},
        }
        for frame, fields in expected.items():
            for field, value in fields.items():
                with self.subTest(frame=frame, field=field):
                    self.assertEqual(frames[frame].get(field), value)
        self.assertIn("INFO: Gamepad 0 connected: Virtual Controller", run.log_lines())
        self.assertIn("INFO: Gamepad 0 disconnected: Virtual Controller", run.log_lines())

    def test_pad_messages(self):
        wrong = "wrong number of arguments provided to pad."
        prelude = """
            video.init(64, 64, "pad messages")
            for i = 1, 3 do video.present() end
        """
        table = {
            'pad.count(1)': wrong + "count; got 1, expected 0",
            'pad.name()': wrong + "name; got 0, expected 1",
            'pad.down(0)': wrong + "down; got 1, expected 2",
            'pad.axis(0, "leftx", 1)': wrong + "axis; got 3, expected 2",
            'pad.count() == 1 or error("no pad")': "ok",
            'pad.down(1, "a")': "bad pad index 1 (1 connected)",
            'pad.pressed(-1, "a")': "bad pad index -1 (1 connected)",
            'pad.released(0.5, "a")': "bad pad index 0.5 (1 connected)",
            'pad.down(0, "z")': "bad pad button 'z'",
            'pad.down(0, "leftx")': "bad pad button 'leftx'",
            'pad.axis(0, "a")': "bad pad axis 'a'",
            'pad.axis(0, "triggerright") == 0 or error("moved")': "ok",
            'pad.down(0, "dpleft") == false or error("held")': "ok",
            'pad.name(0) == "Virtual Controller" or error(pad.name(0))': "ok",
        }
        folder_files = {"pad.txt": "1 attach\n"}
        self.check_errors(table, prelude, env={"TARNIX_TEST_PAD": "pad.txt"},
                          files=folder_files)
        # Without a pad every index is bad.
        self.check_errors({'pad.count()': "ok", 'pad.name(0)': "bad pad index 0 (0 connected)"})

    def test_mappings_of_the_game_folder_are_read(self):
        mapping = ("03000000ffff0000aaaa000001000000,Test Pad,a:b0,b:b1,x:b2,y:b3,"
                   "start:b7,leftx:a0,lefty:a1,platform:Linux,\n")
        run = self.run_game('video.init(64, 64, "maps") video.present() video.close()' + END_GAME,
                            {"gamecontrollerdb.txt": "# pads\n" + mapping})
        self.assert_clean_exit(run)
        self.assertIn("INFO: Read 1 gamepad mappings from gamecontrollerdb.txt", run.log_lines())


class DemoPadTest(WindowTest):
    def test_a_pad_plays_the_demo(self):
        # South starts the game from the title, the d-pad walks the hero right
        # onto the first gem, start pauses.
        folder = self.make_game("")
        shutil.rmtree(folder)
        shutil.copytree(DEMO, folder, ignore=LEFT_BY_RUNS)
        with open(os.path.join(folder, "pad.txt"), "w") as f:
            f.write("5 attach\n60 a 1\n64 a 0\n100 dpright 1\n1500 dpright 0\n"
                    "1510 start 1\n1514 start 0\n")
        env = {"TARNIX_TEST_PAD": "pad.txt", "ALSOFT_DRIVERS": "null"}
        game = self.start_game_in(folder, ["seed=7"], env=env)
        game.wait_for(r"^state play$", timeout=30)
        game.wait_for(r"^gem 1 of 9 score 10$", timeout=60)
        game.wait_for(r"^state pause$", timeout=60)
        wid = self.window_id("Gem Garden")
        self.xdotool("windowfocus", wid)
        self.xdotool("key", "Escape")               # quit to the title
        game.wait_for(r"^state title$", since=len(game.lines) - 1, timeout=30)
        self.xdotool("key", "Escape")               # and out
        run = game.finish(timeout=30)
        self.assert_clean_exit(run)


if __name__ == "__main__":
    unittest.main()
