"""tarnix --watch: the game restarts in its window when a file of its folder
changes (a script, an image, a new folder's file), keeps what
game_save_reload returned, shows the error screen for a broken script and
comes back when it is fixed; its own screenshots and saves restart nothing."""
import os
import re
import shutil
import tempfile
import textwrap
import time
import unittest

from tarnix_test import WindowTest, read_png, write_png

# The game: a 64x64 window filled with pic.png. At its third frame it saves
# a screenshot and a file of its own (neither may restart it), then prints
# "ready VERSION KEPT"; KEPT counts the restarts through the kept table.
GAME = """
    io.stdout:setvbuf("line")
    local VERSION = "v1"
    local kept = 0
    local frame = 0
    video.init(64, 64, "watch-test")
    local pic = tex.load("pic.png")
    function game_save_reload()
      return {count = kept + 1, name = "kept", list = {1.5, true, "x", {deep = "yes"}}}
    end
    function game_load_reload(t)
      kept = t.count
      print("loaded", t.count, t.name, t.list[1], tostring(t.list[2]), t.list[3], t.list[4].deep)
    end
    states.register("s", {
      update = function()
        frame = frame + 1
        if frame == 3 then
          video.screenshot("shot-" .. VERSION .. "-" .. kept .. ".png")
          file.write("save.txt", "saved " .. kept)
        end
        if frame == 4 then print("ready", VERSION, kept) end
        UPDATE
        return true
      end,
      render = function()
        video.draw_rect(pic, 0, rect(0, 0, 64, 64))
        return true
      end,
    })
    states.push("s")
    function game_close() tex.free(pic) video.close() end
"""

RED, GREEN = (255, 0, 0, 255), (0, 255, 0, 255)
BAND = (0xD0, 0x30, 0x30)  # the error screen's red band


def game_lua(version="v1", update=""):
    return textwrap.dedent(GAME).replace('"v1"', '"%s"' % version).replace("UPDATE", update)


class WatchTest(WindowTest):
    # The settling of a burst of changes is measured in real time, and the
    # game waits for the test's edits: the real clock keeps it idle meanwhile.
    fixed_step = False

    def setUp(self):
        super().setUp()
        self.outside = tempfile.mkdtemp(prefix="tarnix-watch-")
        self.addCleanup(shutil.rmtree, self.outside, ignore_errors=True)

    def save(self, folder, name, text):
        """Writes a file as editors do: a temporary file renamed over it."""
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = os.path.join(os.path.dirname(path), ".%s.swp" % os.path.basename(name))
        with open(temporary, "w") as f:
            f.write(text)
        os.rename(temporary, path)

    def pixel(self, folder, name, x=32, y=32):
        _, _, rows = read_png(os.path.join(folder, name))
        return rows[y][x]

    def wait_ready(self, game, version, kept, since=0):
        game.wait_for(r"^ready\t%s\t%d$" % (version, kept), timeout=30, since=since)

    def wait_for_file(self, game, path, ending, timeout=30):
        """The file's bytes once it exists and ends with `ending`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
                if data.endswith(ending):
                    return data
            self.assertIsNone(game.proc.poll(), "the game ended")
            time.sleep(0.05)
        self.fail("no " + path)

    def finish(self, game):
        game.proc.terminate()  # SDL's quit request: the game ends as when its window closes
        run = game.finish()
        self.assertEqual(run.code, 0, run.stderr)
        self.assertIsNone(run.read("memory.txt"))
        self.assertNotIn("still allocted", run.stderr + run.log)
        return run

    def test_restarts_after_edits_and_a_fix(self):
        folder = self.make_game(game_lua(), {
            "pic.png": lambda path: write_png(path, 4, 4, lambda x, y: RED)})
        screen = os.path.join(self.outside, "screen.png")
        game = self.start_game_in(folder, ["--watch"], env={
            "TARNIX_ERROR_SCREEN": "1", "TARNIX_ERROR_SCREEN_SHOT": screen})
        self.wait_ready(game, "v1", 0)
        window = self.window_id("watch-test")
        self.assertEqual(self.pixel(folder, "shot-v1-0.png"), RED)
        # Its own screenshot and save restarted nothing.
        time.sleep(0.5)
        self.assertFalse(any(line.startswith("loaded") for line in game.lines), game.lines)

        # A script edit: the new code runs with the kept table, in the same window.
        self.save(folder, "mirel_scripts/main.lua", game_lua("v2"))
        game.wait_for(r"^loaded\t1\tkept\t1.5\ttrue\tx\tyes$", timeout=30)
        self.wait_ready(game, "v2", 1)
        self.assertEqual(self.window_id("watch-test"), window)

        # An asset edit: the new pixels.
        write_png(os.path.join(folder, "pic.png"), 4, 4, lambda x, y: GREEN)
        self.wait_ready(game, "v2", 2)
        self.assertEqual(self.pixel(folder, "shot-v2-2.png"), GREEN)

        # A file in a folder made after the start.
        os.makedirs(os.path.join(folder, "data", "new"))
        self.wait_ready(game, "v2", 3)
        self.save(folder, "data/new/level.txt", "1")
        self.wait_ready(game, "v2", 4)

        # A broken edit: the error screen, in the game's window.
        self.save(folder, "mirel_scripts/main.lua",
                  game_lua("v3", 'if frame == 2 then error("broken on purpose") end'))
        self.wait_for_file(game, screen, b"IEND\xaeB`\x82")
        _, _, rows = read_png(screen)
        self.assertEqual(rows[2][10][:3], BAND)
        self.assertEqual(self.window_id("tarnix: script error"), window)

        # The fix brings the game back, with the table kept before the break.
        self.save(folder, "mirel_scripts/main.lua", game_lua("v4"))
        self.wait_ready(game, "v4", 5)
        run = self.finish(game)
        self.assertRegex(run.stderr, r"main.lua:\d+: broken on purpose")

    def test_restarts_leak_nothing(self):
        """Ten restarts: the same tracked memory after each, no open file
        left behind, a clean end."""
        folder = self.make_game(game_lua(), {
            "pic.png": lambda path: write_png(path, 4, 4, lambda x, y: RED)})
        game = self.start_game_in(folder, ["--watch", folder])  # the folder may follow --watch
        fds = []
        for restart in range(11):
            if restart > 0:
                os.utime(os.path.join(folder, "mirel_scripts", "main.lua"))  # touch
            self.wait_ready(game, "v1", restart)
            fds.append(len(os.listdir("/proc/%d/fd" % game.proc.pid)))
        run = self.finish(game)
        self.assertEqual(fds[1:], fds[1:2] * 10)
        tracked = re.findall(r"Restarted in \d+ ms \((\d+) bytes of tracked memory\)", run.log)
        self.assertEqual(len(tracked), 10, run.log)
        self.assertEqual(set(tracked), {tracked[0]})

    def test_fatal_error_in_a_callback(self):
        """A fatal error met by a module call (an image that is not there)
        ends the run, not the runtime; the fixed game comes back."""
        folder = self.make_game(
            game_lua("v1", 'if frame == 2 then print("loading") tex.load("missing.png") end'),
            {"pic.png": lambda path: write_png(path, 4, 4, lambda x, y: RED)})
        game = self.start_game_in(folder, ["--watch"])
        game.wait_for("^loading$", timeout=30)
        self.save(folder, "mirel_scripts/main.lua", game_lua("v2"))
        self.wait_ready(game, "v2", 0)
        run = self.finish(game)
        self.assertRegex(run.stderr, r"main.lua:\d+: Unable to open file missing.png\n"
                                     r"stack traceback:\n\t\[C\]: in function 'load'")

    def test_refused(self):
        folder = self.make_game("")
        with open(os.path.join(folder, "game.tnx"), "wb") as f:
            f.write(b"PK")
        cases = {
            ("--watch", "game.tnx"):
                "tarnix: --watch runs a game folder, not an archive (game.tnx)\n",
            ("--watch", "--record", "play.rep"):
                "tarnix: --watch cannot be used with --record or --replay\n"
                "Try 'tarnix --help'.\n",
        }
        for args, message in cases.items():
            with self.subTest(args=args):
                run = self.run_in(folder, args)
                self.assertEqual(run.code, 1)
                self.assertEqual(run.stderr, message)

    def test_kept_values(self):
        """What game_save_reload may return: a value that is not data is an
        error naming where it is; the next run starts without a table."""
        cases = {
            "{player = {draw = print}}": r"the value t\.player\.draw is a function",
            "{[true] = 1}": r"a key of t is a boolean",
            "7": r"game_save_reload must return a table or nil, got number",
            "(function() local t = {} t.t = t return t end)()":
                r"t(\.t)+ is nested deeper than 64 tables \(or holds itself\)",
        }
        for kept, message in cases.items():
            with self.subTest(kept=kept):
                lua = game_lua().replace(
                    "return {count = kept + 1", "if BAD then print('saving') return %s end\n"
                    "      return {count = kept + 1" % kept)
                folder = self.make_game(lua.replace("BAD", "true"), {
                    "pic.png": lambda path: write_png(path, 4, 4, lambda x, y: RED)})
                game = self.start_game_in(folder, ["--watch"])
                self.wait_ready(game, "v1", 0)
                fixed = lua.replace("BAD", "false")
                self.save(folder, "mirel_scripts/main.lua", fixed)
                # The running game's save fails: the run ends with the error,
                # and the next change starts the game without a table.
                since = len(game.lines)
                game.wait_for("^saving$", timeout=30)
                self.save(folder, "mirel_scripts/main.lua", fixed + "\n")
                self.wait_ready(game, "v1", 0, since)
                self.save(folder, "mirel_scripts/main.lua", fixed)
                self.wait_ready(game, "v1", 1)
                run = self.finish(game)
                self.assertRegex(run.stderr, "(game_save_reload: )?" + message)


if __name__ == "__main__":
    unittest.main()
