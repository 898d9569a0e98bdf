"""Recording a run's input (--record), replaying it (--replay) and ending a
run after a number of frames (--frames): a play with real X input (keys,
typed text, the mouse and its wheel) and a test pad, recorded and replayed
frame for frame with the same screenshot; damaged and newer files refused;
replays that go on past the recording, or end before it, named by frame."""
import os
import re
import shutil
import signal
import unittest

from tarnix_test import WindowTest

# Prints one line per update with everything a game can read of its input,
# the clock and the random numbers (seeded by the runtime, not the game), and
# draws a box at the pointer; frame 40 is saved as shot.png. Q and Tab held
# together end it.
GAME = """
io.stdout:setvbuf("line")
video.init(320, 240, "replay test")
local function bits(mod, k)
  return (mod.pressed(k) and "1" or "0") .. (mod.down(k) and "1" or "0") ..
         (mod.up(k) and "1" or "0")
end
local frame = 0
states.register("s", {
  update = function()
    frame = frame + 1
    local m = mouse.pos()
    local line = { "f=" .. frame, "a=" .. bits(char, "a"), "up=" .. bits(key, key._up),
      "pa=" .. bits(key, key.a), "text=" .. string.format("%q", char.text()),
      string.format("m=%d,%d", m.x, m.y), "p=" .. bits(mouse, mouse.primary),
      "touches=" .. touch.count(),
      "pads=" .. pad.count(), string.format("t=%d/%.3f", time.ms(), time.real_dt()),
      "r=" .. rand.int(0, 1000000) }
    if touch.count() == 1 then
      local t = touch.get(0)
      line[#line + 1] = string.format("hit=%d,%d@%.3f", t.hit_pos.x, t.hit_pos.y, t.hit_time)
    end
    if pad.count() > 0 then
      line[#line + 1] = string.format("pad=%s,%s,%.4f", pad.name(0):gsub(" ", "_"),
                                      pad.down(0, "a") and "1" or "0", pad.axis(0, "leftx"))
    end
    print(table.concat(line, " "))
    if frame == 40 then video.screenshot("shot.png") end
    if char.pressed("q") and char.pressed(9) then states.pop() end
    return true
  end,
  render = function()
    local m = mouse.pos()
    video.draw_fill_rect(0, rect(m.x - 4, m.y - 4, m.x + 4, m.y + 4), rgba(1, 0.8, 0))
    return true
  end,
})
states.push("s")
function game_close() print("closed") video.close() end
"""

# Never ends by itself: prints its updates.
ENDLESS = """
io.stdout:setvbuf("line")
video.init(64, 64, "endless")
local frame = 0
states.register("s", {
  update = function() frame = frame + 1 print("f=" .. frame) return true end,
  leave = function() print("leave") end,
  close = function() print("close") end,
})
states.push("s")
function game_close() print("game_close") video.close() end
"""

# Ends after its third update.
THREE_FRAMES = """
video.init(64, 64, "three")
local frame = 0
states.register("s", { update = function()
  frame = frame + 1
  if frame == 3 then states.pop() end
  return true
end })
states.push("s")
function game_close() video.close() end
"""

# The test pad plugs in a virtual controller, presses A and moves the stick.
PAD_SCRIPT = """
5 attach
8 a 1
12 a 0
14 leftx 0.75
20 leftx -0.3
"""

HEADER = "tarnix-replay 1\nclock fixed\nseed 42\n"


def updates(stdout):
    return [line for line in stdout.splitlines() if line.startswith("f=")]


class RecordReplayTest(WindowTest):
    # Real key presses meet the frames in real time.
    fixed_step = False

    def test_a_recorded_play_replays_frame_for_frame(self):
        folder = self.make_game(GAME, {"pad.txt": PAD_SCRIPT})
        recording = os.path.join(folder, "play.rep")
        game = self.start_game_in(folder, ["--record", recording],
                                  env={"TARNIX_TEST_PAD": "pad.txt"})
        game.wait_for(r"^f=1 ")
        wid = self.window_id("replay test")
        self.xdotool("windowfocus", wid)
        game.wait_for(r"^f=45 ")  # the screenshot was taken
        self.xdotool("mousemove", "--window", wid, 100, 60)
        self.xdotool("keydown", "a", "keydown", "Up")
        game.wait_for(r" a=1.. ")
        self.xdotool("keyup", "a", "keyup", "Up", "click", "1", "click", "4")
        self.xdotool("type", "--delay", "60", "Hi 2")
        game.wait_for(r'text="[^"]*2"')  # (characters typed within a frame come together)
        self.xdotool("mousedown", 1, "mousemove", "--window", wid, 150, 90)
        game.wait_for(r" m=150,90 ")
        self.xdotool("mouseup", 1)
        seen = len(game.lines)
        game.proc.send_signal(signal.SIGTERM)  # SDL turns it into a quit request
        recorded = game.finish()
        self.assertEqual(recorded.code, 0, recorded.stderr)
        self.assertGreater(len(game.lines), seen)
        shutil.move(os.path.join(folder, "shot.png"), os.path.join(folder, "recorded.png"))
        with open(recording, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("tarnix-replay 1\nclock real\nseed "), text[:80])
        self.assertTrue(text.endswith(" q\n") or text.endswith("\nq\n"), text[-80:])
        for token in ("k97+", "k273+", "s97+", "m100,60", "b0+", "b3+", "tH", "p+", "P0,0+",
                      "a0,0,"):
            self.assertIn(token, text)

        # The window's own input is ignored: a key held down changes nothing.
        replay = self.start_game_in(folder, ["--replay", recording])
        self.xdotool("keydown", "a")
        self.addCleanup(self.xdotool, "keyup", "a")
        replayed = replay.finish()
        self.xdotool("keyup", "a")
        self.assertEqual(replayed.code, 0, replayed.stderr)
        self.assertEqual(updates(replayed.stdout), updates(recorded.stdout))
        self.assertIn("closed", replayed.stdout)
        with open(os.path.join(folder, "recorded.png"), "rb") as a, \
                open(os.path.join(folder, "shot.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        frames = updates(recorded.stdout)
        self.assertEqual("".join(re.findall(r'text="([^"]*)"', " ".join(frames))), "aHi 2")
        self.assertTrue(any("pad=" in f and ",1," in f for f in frames), frames[-1])

    def test_a_run_cut_by_frames_replays_to_the_same_end(self):
        folder = self.make_game(ENDLESS)
        recording = os.path.join(folder, "cut.rep")
        recorded = self.run_in(folder, ["--record", recording, "--frames", "7"],
                               env={"TARNIX_FIXED_STEP": "1"})
        self.assertEqual(recorded.code, 0, recorded.stderr)
        self.assertEqual(updates(recorded.stdout), ["f=%d" % i for i in range(1, 8)])
        self.assertTrue(recorded.stdout.endswith("leave\nclose\ngame_close\n"), recorded.stdout)
        with open(recording) as f:
            frames = f.read().splitlines()[3:]
        # Each line ends with how the frame ended (the pointer may have moved first).
        self.assertEqual([line.split()[-1] for line in frames], ["16"] * 6 + ["end"])
        replayed = self.run_in(folder, ["--replay", recording])
        self.assertEqual(replayed.code, 0, replayed.stderr)
        self.assertEqual(replayed.stdout, recorded.stdout)


class FramesTest(WindowTest):
    def test_frames_end_the_run_normally(self):
        for frames in (1, 5):
            with self.subTest(frames=frames):
                run = self.run_game(ENDLESS, args=["--frames", str(frames)])
                self.assertEqual(run.code, 0, run.stderr)
                self.assertEqual(run.stdout.split(),
                                 ["f=%d" % i for i in range(1, frames + 1)] +
                                 ["leave", "close", "game_close"])

    def test_a_game_loop_of_its_own_ends_too(self):
        run = self.run_game("""
            video.init(64, 64, "own loop")
            local n = 0
            while video.present() do n = n + 1 end
            print(n)
            video.close()
        """, args=["--frames", "4"])
        self.assertEqual(run.code, 0, run.stderr)
        self.assertEqual(run.stdout.split(), ["3"])

    def test_bad_options(self):
        cases = [
            (["--frames"], "tarnix: --frames needs a number of frames from 1 to 4294967295"),
            (["--frames", "0"], "tarnix: --frames needs a number of frames from 1 to"),
            (["--frames", "12x"], "tarnix: --frames needs a number of frames from 1 to"),
            (["--frames", "4294967296"], "tarnix: --frames needs a number of frames from 1"),
            (["--record"], "tarnix: --record needs a file name"),
            (["--replay"], "tarnix: --replay needs a file name"),
            (["--record", "a.rep", "--replay", "b.rep"],
             "tarnix: --record and --replay cannot be used together"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.run_game(ENDLESS, args=args)
                self.assertEqual(run.code, 1)
                self.assertIn(message, run.stderr)
                self.assertIn("Try 'tarnix --help'.", run.stderr)


class ReplayFaultsTest(WindowTest):
    def replay(self, text, game=ENDLESS, args=()):
        folder = self.make_game(game)
        path = os.path.join(folder, "in.rep")
        with open(path, "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)
        return self.run_in(folder, ["--replay", path, *args]), path

    def test_damaged_and_newer_files_are_refused(self):
        cases = [
            ("", "%s is not a tarnix replay (it does not start with \"tarnix-replay\")"),
            ("tarnix replay 1\n", "%s is not a tarnix replay"),
            ("tarnix-replay 2\nclock fixed\nseed 1\n16\n",
             "The replay %s is of version 2; this tarnix reads version 1 and older"),
            ("tarnix-replay one\n", "Damaged replay %s, line 1: the version is not a number"),
            ("tarnix-replay 1\nclock slow\nseed 1\n",
             "Damaged replay %s, line 2: the clock is neither \"fixed\" nor \"real\""),
            ("tarnix-replay 1\nclock fixed\n", "Damaged replay %s, line 3: \"seed\" is missing"),
            ("tarnix-replay 1\nclock fixed\nseed 4294967296\n",
             "Damaged replay %s, line 3: the seed is out of range"),
            (HEADER + "16\nx1 16\n", "Damaged replay %s, line 5: an unknown input"),
            (HEADER + "k97+\n", "Damaged replay %s, line 4: the frame does not end with a "
                                "clock step, 'q' or 'end'"),
            (HEADER + "16 k97+\n", "Damaged replay %s, line 4: an unknown input"),
            (HEADER + "k97 16\n", "Damaged replay %s, line 4: a '+' or '-' is missing"),
            (HEADER + "k97+  16\n", "Damaged replay %s, line 4: an unknown input"),
            (HEADER + "m1 16\n", "Damaged replay %s, line 4: a ',' is missing"),
            (HEADER + "b4+ 16\n", "Damaged replay %s, line 4: a number is out of range"),
            (HEADER + "a0,0,40000 16\n", "Damaged replay %s, line 4: a number is out of range"),
            (HEADER + "t\\4 16\n", "Damaged replay %s, line 4: a '\\' is not followed by two "
                                  "hex digits"),
            (HEADER + "t\\00 16\n", "Damaged replay %s, line 4: a text holds a NUL byte"),
            (HEADER + "16\nend\n16\n", "Damaged replay %s, line 6: a frame follows the \"end\""),
            (HEADER.encode() + b"16\0\n", "%s is not a tarnix replay (it holds NUL bytes)"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                run, path = self.replay(text)
                self.assertEqual(run.code, 1, run.stderr)
                self.assertIn("ERROR: " + message % path, run.stderr)
                self.assertEqual(updates(run.stdout), [])  # refused before the game starts

    def test_a_missing_file_is_refused(self):
        folder = self.make_game(ENDLESS)
        run = self.run_in(folder, ["--replay", "none.rep"])
        self.assertEqual(run.code, 1)
        self.assertIn("ERROR: Unable to open the replay %s: No such file or directory"
                      % os.path.join(folder, "none.rep"), run.stderr)

    def test_a_game_going_on_past_the_recording_is_named_by_frame(self):
        # The last line was cut off as it was written (a crash): two whole frames.
        run, path = self.replay(HEADER + "16\n16\nk9")
        self.assertEqual(run.code, 1)
        self.assertEqual(updates(run.stdout), ["f=1", "f=2", "f=3"])
        self.assertIn("ERROR: The replay %s ends at frame 2 but the game is still running" % path,
                      run.stderr)

    def test_a_game_ending_before_the_recorded_input_is_named_by_frame(self):
        for tail in ("16\nk97+ 16\n", "16\nq\n"):
            with self.subTest(tail=tail):
                run, path = self.replay(HEADER + "16\n" * 3 + tail, THREE_FRAMES)
                self.assertEqual(run.code, 1)
                self.assertIn("ERROR: The replay %s diverged: the game ended at frame 3, before "
                              "the input recorded for frame 5" % path, run.stderr)
        # Frames with no input may be left.
        run, path = self.replay(HEADER + "16\n" * 9 + "end\n", THREE_FRAMES)
        self.assertEqual(run.code, 0, run.stderr)

    def test_a_quit_request_or_frames_end_a_replay_early(self):
        for text, args in ((HEADER + "16\nq\n", ()), (HEADER + "16\n" * 6, ("--frames", "3"))):
            with self.subTest(text=text, args=args):
                run, _ = self.replay(text, args=args)
                self.assertEqual(run.code, 0, run.stderr)
                self.assertTrue(run.stdout.endswith("leave\nclose\ngame_close\n"), run.stdout)

    def test_the_recorded_seed_and_clock_are_used(self):
        game = """
            video.init(64, 64, "seed")
            print(rand.int(0, 1000000))
            local frame = 0
            states.register("s", { update = function()
              frame = frame + 1
              print(string.format("%d %.3f", time.ms(), time.real_dt()))
              if frame == 3 then states.pop() end
              return true
            end })
            states.push("s")
            function game_close() video.close() end
        """
        first, _ = self.replay(HEADER + "40\n7\n16\n", game)
        second, _ = self.replay(HEADER.replace("42", "43") + "40\n7\n16\n", game)
        self.assertEqual(first.code, 0, first.stderr)
        lines = first.stdout.split("\n")
        self.assertEqual(lines[1:4], ["0 0.000", "40 0.040", "47 0.007"])
        self.assertNotEqual(lines[0], second.stdout.split("\n")[0])
        again, _ = self.replay(HEADER + "40\n7\n16\n", game)
        self.assertEqual(again.stdout, first.stdout)


if __name__ == "__main__":
    unittest.main()
