"""Keyboard, mouse and touch input sent for real with xdotool to the window,
read back frame by frame through the key, char, mouse and touch modules."""
import signal
import subprocess
import unittest

from tarnix_test import WindowTest

# Prints one line per frame: "f=<frame> <name>=<pressed><down><up> ... m=x,y t=..."
GAME = """
io.stdout:setvbuf("line")
video.init_ex(640, 480, 320, 240, "input test", false)
local function bits(mod, k)
  return (mod.pressed(k) and "1" or "0") .. (mod.down(k) and "1" or "0") ..
         (mod.up(k) and "1" or "0")
end
local frame = 0
states.register("s", {
  update = function()
    frame = frame + 1
    local m = mouse.pos()
    local t = "none"
    if touch.count() == 1 then
      local x = touch.get(0)
      t = string.format("%d,%d/%d,%d@%.3f", x.hit_pos.x, x.hit_pos.y, x.pos.x, x.pos.y, x.hit_time)
    end
    print(string.format("f=%d up=%s a=%s five=%s code53=%s z=%s cz=%s m=%d,%d p=%s s=%s t=%s " ..
      "time=%.3f", frame, bits(key, key._up), bits(char, "a"), bits(char, "5"), bits(char, 53),
      bits(key, key.a), bits(char, "z"), m.x, m.y, bits(mouse, mouse.primary),
      bits(mouse, mouse.secondary), t, time.s()))
    if os.remove("stall") then
      print("stalling")
      local t0 = os.clock()
      while os.clock() - t0 < 0.4 do end
    end
    if char.pressed("q") then states.pop() end
    return true
  end,
  render = function() return true end,
})
states.push("s")
function game_close() video.close() end
"""


def parse(line):
    fields = dict(part.split("=", 1) for part in line.split())
    return fields


class InputTest(WindowTest):
    # Real key presses meet the frames in real time.
    fixed_step = False
    def start(self):
        game = self.start_game(GAME)
        game.wait_for(r"^f=1 ")
        self.wid = self.window_id("input test")
        # Without a window manager the window is given the keyboard focus
        # directly; keys then go through XTEST like real ones.
        self.xdotool("windowfocus", self.wid)
        return game

    def frames(self, game):
        return [parse(l) for l in game.lines if l.startswith("f=")]

    def settle(self, game, frames=4):
        """Waits until a few more frames have been pumped."""
        last = int(self.frames(game)[-1]["f"])
        game.wait_for(r"^f=%d " % (last + frames))

    def stall(self, game):
        """Makes the game's next update busy-wait 0.4 s; returns once it has
        begun, so what is sent now arrives within one frame."""
        seen = len(game.lines)
        open(game.folder + "/stall", "w").close()
        game.wait_for("^stalling$", since=seen)

    def finish(self, game):
        self.xdotool("keydown", "q")
        run = game.finish()
        self.xdotool("keyup", "q")
        self.assertEqual(run.code, 0, run.stderr)
        self.assertNotIn("WARNING", run.log)
        return self.frames(game)

    def test_key_held_over_several_frames(self):
        game = self.start()
        mark = len(game.lines)
        self.xdotool("keydown", "Up")
        self.settle(game, 6)
        self.xdotool("keyup", "Up")
        self.settle(game)
        frames = self.frames(game)
        self.finish(game)
        ups = [f["up"] for f in frames if int(f["f"]) > 1]
        first = ups.index("110")                        # pressed and down in the first frame
        release = ups.index("001")                      # up in the frame after the release
        self.assertTrue(all(u == "100" for u in ups[first + 1:release]), ups)
        self.assertGreater(release - first, 2)
        self.assertEqual(ups.count("110"), 1)
        self.assertEqual(ups.count("001"), 1)
        self.assertTrue(all(u == "000" for u in ups[release + 1:]), ups)

    def test_characters_by_code(self):
        game = self.start()
        self.xdotool("keydown", "a")
        self.xdotool("keydown", "5")
        self.settle(game)
        held = self.frames(game)[-1]
        self.xdotool("keyup", "a")
        self.xdotool("keyup", "5")
        self.settle(game)
        self.finish(game)
        self.assertEqual(held["a"], "100")
        self.assertEqual(held["code53"], "100")   # the digit key is code 53 ...
        self.assertEqual(held["five"], "000")     # ... while "5" converts to the number 5

    def test_mouse_position_buttons_and_touch(self):
        game = self.start()
        self.xdotool("mousemove", "--window", self.wid, 301, 101)
        self.settle(game)
        self.assertEqual(self.frames(game)[-1]["m"], "150,50")   # 640 x 480 shown as 320 x 240

        self.xdotool("mousedown", "1")
        self.settle(game)
        pressed = self.frames(game)[-1]
        self.xdotool("mousemove", "--window", self.wid, 401, 201)
        self.settle(game)
        moved = self.frames(game)[-1]
        # While the primary button is held, a secondary click moves the hit position.
        self.xdotool("click", "3")
        self.settle(game)
        after_secondary = self.frames(game)[-1]
        self.xdotool("mouseup", "1")
        self.settle(game)
        released = self.frames(game)[-1]
        frames = self.finish(game)

        self.assertEqual(pressed["p"], "100")
        self.assertTrue(pressed["t"].startswith("150,50/150,50@"), pressed["t"])
        self.assertTrue(moved["t"].startswith("150,50/200,100@"), moved["t"])
        self.assertTrue(after_secondary["t"].startswith("200,100/200,100@"), after_secondary["t"])
        self.assertEqual(released["t"], "none")
        self.assertEqual(released["p"], "000")
        # The press is seen as "down" in exactly one frame, the release as "up" in one.
        primaries = [f["p"] for f in frames]
        self.assertEqual(primaries.count("110"), 1)
        self.assertEqual(primaries.count("001"), 1)
        # The hit time is the clock of the frame before the press.
        hit_time = float(pressed["t"].split("@")[1])
        times = [float(f["time"]) for f in frames]
        self.assertIn(round(hit_time, 3), [round(t, 3) for t in times])

    def test_click_within_one_frame(self):
        game = self.start()
        self.xdotool("mousemove", "--window", self.wid, 101, 101)
        self.xdotool("mousedown", "1")       # a touch at (50, 50), to watch its hit position
        self.xdotool("mousemove", "--window", self.wid, 201, 201)
        self.settle(game)
        self.stall(game)
        self.xdotool("click", "3")          # press and release arrive during one frame
        self.settle(game)
        after = self.frames(game)[-1]
        self.xdotool("mouseup", "1")
        frames = self.finish(game)
        # Pressed (and down) in the next frame, released (up) in the one after.
        secondary = [f["s"] for f in frames]
        clicked = secondary.index("110")
        self.assertEqual(secondary[clicked + 1], "001", secondary)
        self.assertEqual(secondary.count("110") + secondary.count("001"), 2, secondary)
        self.assertTrue(after["t"].startswith("100,100/100,100@"), after["t"])

    def test_taps_within_one_frame(self):
        game = self.start()
        taps = 3
        for _ in range(taps):
            self.stall(game)
            self.xdotool("key", "z")         # pressed and released during one frame
            self.settle(game)
        # Held, then released and tapped again during one frame: released in
        # the next frame, pressed in the one after, released in the next.
        self.xdotool("keydown", "z")
        self.settle(game)
        self.stall(game)
        self.xdotool("keyup", "z", "keydown", "z", "keyup", "z")
        self.settle(game)
        frames = self.finish(game)
        zs = [f["z"] for f in frames]
        # Every press went down in one frame and up in a later one; the
        # letter reads the same as the engine key.
        self.assertEqual([z for z in zs if z in ("110", "001")], ["110", "001"] * (taps + 2), zs)
        self.assertEqual([f["cz"] for f in frames], zs)

    def test_quit_request_ends_the_loop_in_order(self):
        game = self.start()
        game.proc.send_signal(signal.SIGTERM)   # SDL turns it into a quit event
        run = game.finish()
        self.assertEqual(run.code, 0, run.stderr)
        self.assertIn("INFO: Video closed", run.log)
        self.assertEqual(run.log.splitlines()[-1], "INFO: Log closed")
        self.assertIn("INFO: Memory usage stats:", run.stderr)
        self.assertNotIn("memory.txt", run.stderr)


# Prints one line per frame: "f=<frame> codes=<held character codes> keys=<held
# engine keys>", and "text=<text>" after it when text was typed in the frame.
KEYS_GAME = """
io.stdout:setvbuf("line")
video.init(320, 240, "keys test")
local names = { "_up", "_down", "_left", "_right", "a", "b", "pause", "quit" }
local frame = 0
states.register("s", {
  update = function()
    frame = frame + 1
    local codes, keys = {}, {}
    for c = 1, 127 do if char.pressed(c) then codes[#codes + 1] = c end end
    for _, k in ipairs(names) do if key.pressed(key[k]) then keys[#keys + 1] = k end end
    print(string.format("f=%d codes=%s keys=%s", frame, table.concat(codes, ","),
                        table.concat(keys, ",")))
    if char.text() ~= "" then print("text=" .. char.text()) end
    if char.pressed("q") and char.pressed(9) then states.pop() end
    return true
  end,
})
states.push("s")
function game_close() video.close() end
"""


class KeyCodeTest(WindowTest):
    fixed_step = False

    def test_every_engine_key_and_character_code(self):
        game = self.start_game(KEYS_GAME)
        game.wait_for(r"^f=1 ")
        wid = self.window_id("keys test")
        self.xdotool("windowfocus", wid)
        # X key name: (character codes held, engine keys held)
        cases = {
            "Up": ("", "_up"), "Down": ("", "_down"), "Left": ("", "_left"),
            "Right": ("", "_right"), "z": ("122", "a"), "x": ("120", "b"), "p": ("112", "pause"),
            "Escape": ("27", "quit"), "Return": ("13", ""), "Tab": ("9", ""),
            "BackSpace": ("8", ""), "space": ("32", ""), "Delete": ("127", ""),
            "a": ("97", ""), "m": ("109", ""), "0": ("48", ""), "9": ("57", ""),
            "minus": ("45", ""), "period": ("46", ""), "slash": ("47", ""),
            "bracketleft": ("91", ""), "F1": ("", ""), "KP_1": ("", ""),
            "shift+a": ("97", ""),
        }
        seen = {}
        for name, expected in cases.items():
            mark = len(game.lines)
            self.xdotool("keydown", name)
            if expected != ("", ""):
                # the first frame that sees anything held
                line = game.wait_for(r"^f=\d+ (codes=\S|codes= keys=\S)", since=mark)
            else:
                last = int(game.wait_for(r"^f=", since=mark).split()[0][2:])
                line = game.wait_for(r"^f=%d " % (last + 10), since=mark)
            released = len(game.lines)
            self.xdotool("keyup", name)
            fields = dict(part.split("=", 1) for part in line.split()[1:])
            seen[name] = (fields["codes"], fields["keys"])
            game.wait_for(r"^f=\d+ codes= keys=$", since=released)
        # Typed text: shifted and non-ASCII characters come as typed, in UTF-8.
        # A German layout has keys of their own for ü and ß (xdotool's
        # temporary remapping for characters the layout lacks can race the
        # game's reading of the key).
        subprocess.run(["setxkbmap", "de"], check=True, timeout=10, env=self.game_env())
        mark = len(game.lines)
        self.xdotool("type", "--delay", "60", "Grüße, Jo!")
        last = int(game.wait_for(r"^f=", since=mark).split()[0][2:])
        game.wait_for(r"^f=%d " % (last + 10), since=mark)
        typed = "".join(l[5:] for l in game.lines[mark:] if l.startswith("text="))
        self.xdotool("keydown", "Tab", "keydown", "q")
        run = game.finish()
        self.xdotool("keyup", "q", "keyup", "Tab")
        self.assertEqual(run.code, 0, run.stderr)
        for name, expected in cases.items():
            with self.subTest(key=name):
                # Shift is no character; the letter's code is the lower-case one.
                got = seen[name]
                self.assertEqual(got, expected)
        self.assertEqual(typed, "Grüße, Jo!")


if __name__ == "__main__":
    unittest.main()
