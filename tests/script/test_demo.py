"""The demo game (build/demo, assembled by the build) played through: from the
title into the settings (music off, volume down), back, into the level (a gem
collected, a slime met), the pause menu, back to the title and out. The game
prints a line per event and, with "shots=1", saves screenshots at fixed
points, which are checked by a few pixels each.

The playthrough is played once with real input (xdotool) while it is
recorded, and that recording replayed must give the same screenshots, byte
for byte, and the same save. The checks of the game's logic replay
replays/demo-playthrough.rep, such a recording committed: frame for frame
the same in every run, however busy the machine. When the demo changes, make
it again: TARNIX_UPDATE_REPLAYS=1 python3 -m unittest
test_demo.DemoTest.test_a_recorded_playthrough_replays_with_identical_screenshots"""
import os
import re
import shutil
import time
import unittest

from http_server import Server
from tarnix_test import END_GAME, TARNIX, WindowTest, read_png

DEMO = os.path.join(os.path.dirname(TARNIX), "demo")
PLAYTHROUGH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "replays",
                           "demo-playthrough.rep")
# The demo's options in every run: screenshots, and fixed random numbers.
OPTIONS = ["shots=1", "seed=7"]
SHOTS = ("title", "settings", "play", "hit", "pause")

# The game's own files only: not what an earlier run left in build/demo.
LEFT_BY_RUNS = shutil.ignore_patterns("tarnix.log", "memory.txt", "mem.txt", "save.mml",
                                      "shot-*.png")


# The level's objects file, as tiled2btm writes it, for a garden of one gem
# just right of the start.
ONE_GEM_GARDEN = (
    "( objects level.btm\n"
    "  ( object 1 ( type start ) ( x 64 ) ( y 176 ) ( width 16 ) ( height 16 ) )\n"
    "  ( object 2 ( type gem ) ( x 112 ) ( y 176 ) ( width 16 ) ( height 16 ) )\n"
    ")\n")


def log_tail(folder):
    try:
        with open(os.path.join(folder, "tarnix.log"), errors="replace") as f:
            return f.read()[-2000:]
    except FileNotFoundError:
        return "(none)"


def replay_demo(test, recording):
    """Replays a recording in a fresh copy of the demo; checks the run was clean."""
    folder = test.make_game("")
    shutil.rmtree(folder)
    shutil.copytree(DEMO, folder, ignore=LEFT_BY_RUNS)
    run = test.run_in(folder, [*OPTIONS, "--replay", recording], env={"ALSOFT_DRIVERS": "null"})
    test.assert_clean_exit(run)
    test.assertNotIn("ERROR", run.log)
    return run


def near(pixel, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


class DemoTest(WindowTest):
    # Played with real input and a real server, in real time.
    fixed_step = False

    def setUp(self):
        super().setUp()
        if not os.path.isdir(DEMO):
            self.fail("build/demo is missing: the build assembles it (target demo)")
        self.folder = self.make_game("")
        shutil.rmtree(self.folder)
        shutil.copytree(DEMO, self.folder, ignore=LEFT_BY_RUNS)
        self.seen = 0

    def pause_a_little(self):
        time.sleep(0.25)  # some frames, so a press and its release fall in different ones

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.wid, x, y)
        self.pause_a_little()
        self.xdotool("mousedown", 1)
        self.pause_a_little()
        self.xdotool("mouseup", 1)
        self.pause_a_little()

    def press(self, key):
        self.xdotool("keydown", key)
        self.pause_a_little()
        self.xdotool("keyup", key)

    def wait(self, game, pattern, timeout=10):
        """Waits for the next line of the game matching pattern, after the
        line the previous wait matched; on failure shows the end of its log."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            lines = list(game.lines)
            for i in range(self.seen, len(lines)):
                if regex.search(lines[i]):
                    self.seen = i + 1
                    return lines[i]
            if time.monotonic() > deadline or game.proc.poll() is not None:
                raise AssertionError("no line matching %r after %r\nlog:\n%s" % (
                    pattern, lines[self.seen:][-20:], log_tail(self.folder)))
            time.sleep(0.02)

    def start_demo(self, args=()):
        self.env = dict(type(self).env, ALSOFT_DRIVERS="null")
        game = self.start_game_in(self.folder, [*OPTIONS, *args])
        self.wid = self.window_id("Gem Garden")
        self.xdotool("windowfocus", self.wid)
        self.wait(game, r"^shot title$")
        return game

    def clear_one_gem_garden(self, game):
        """From the title, plays the level of ONE_GEM_GARDEN until it is clear."""
        self.press("Return")
        self.wait(game, r"^state play$")
        self.xdotool("keydown", "Right")
        self.addCleanup(self.xdotool, "keyup", "Right")
        self.wait(game, r"^gem 1 of 1 score 10$")
        self.xdotool("keyup", "Right")
        self.wait(game, r"^level clear score 160$")   # 10 + 50 for each of the 3 hearts

    def test_a_recorded_playthrough_replays_with_identical_screenshots(self):
        recording = os.path.join(self.folder, "play.rep")
        game = self.start_demo(["--record", recording])
        self.click(320, 218)                       # Settings
        self.wait(game, r"^state settings$")
        self.click(320, 162)                       # the music switch
        self.wait(game, r"^settings music off$")
        self.click(222 + 49, 228)                  # music volume at a quarter
        volume = float(self.wait(game, r"^settings music volume ").split()[-1])
        self.wait(game, r"^shot settings$")
        self.click(320, 352)                       # Back
        self.wait(game, r"^state title$")

        self.click(320, 182)                       # Play
        self.wait(game, r"^state play$")
        self.wait(game, r"^shot play$")
        self.xdotool("keydown", "Right")           # along the path: a gem, then a slime
        self.addCleanup(self.xdotool, "keyup", "Right")
        self.wait(game, r"^gem 1 of 9 score 10$")
        self.wait(game, r"^hit lives 2$", timeout=20)
        self.xdotool("keyup", "Right")
        self.wait(game, r"^shot hit$")
        self.press("p")
        self.wait(game, r"^state pause$")
        self.wait(game, r"^shot pause$")
        self.press("Escape")                       # quit to the title
        self.wait(game, r"^state title$")
        self.press("Escape")                       # and out
        run = game.finish()
        self.assert_clean_exit(run)
        self.assertNotIn("ERROR", run.log)
        self.assertAlmostEqual(volume, 0.25, delta=0.03)
        if os.environ.get("TARNIX_UPDATE_REPLAYS"):
            shutil.copyfile(recording, PLAYTHROUGH)

        # The replay, in a fresh copy of the game, makes the same frames.
        replay = replay_demo(self, recording)
        self.assertEqual(replay.stdout.splitlines(), run.stdout.splitlines())
        self.assertEqual(replay.read("save.mml"), run.read("save.mml"))
        for name in SHOTS:
            with self.subTest(shot=name):
                with open(run.path("shot-%s.png" % name), "rb") as a, \
                        open(replay.path("shot-%s.png" % name), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_the_ledges_are_one_way(self):
        # The ledge south of the pond (row 17, columns 19-26) as the game
        # loads it: a hero's box walking down onto it stops on its top edge,
        # one walking up crosses it.
        with open(os.path.join(self.folder, "mirel_scripts", "main.lua"), "w") as f:
            f.write("""
                video.init(64, 64, "ledges")
                local map = tilemap.load("level.btm", "level.objects.mml")
                print(tostring(tilemap.oneway(map, 18, 17)), tostring(tilemap.oneway(map, 19, 17)),
                      tostring(tilemap.oneway(map, 26, 17)), tostring(tilemap.oneway(map, 27, 17)))
                print(tilemap.collide_swept(map, rect(330, 250, 342, 262), vec2(0, 20)).y)
                print(tilemap.collide_swept(map, rect(330, 290, 342, 302), vec2(0, -40)).y)
                tilemap.free(map)
                video.close()
            """ + END_GAME)
        run = self.run_in(self.folder)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.split(), ["false", "true", "true", "false", "10", "-40"])

    def test_the_title_shows_the_online_scores_of_a_configured_server(self):
        server = Server().start()
        self.addCleanup(server.stop)
        with open(os.path.join(self.folder, "config.mml"), "w") as f:
            f.write("( demo _ ( name ada ) ( server %s ) )\n" % server.url("/scores"))
        game = self.start_demo()
        self.seen = 0                               # asked for when the title starts
        self.wait(game, r"^online scores 2$")       # the server's two lines
        self.wait(game, r"^shot title$")
        self.press("Escape")
        run = game.finish()
        self.assert_clean_exit(run)


    def test_clearing_the_garden_saves_and_posts_the_score(self):
        # A garden of one gem just right of the start (the level's objects
        # file, as tiled2btm writes it), with the online table configured.
        server = Server().start()
        self.addCleanup(server.stop)
        with open(os.path.join(self.folder, "config.mml"), "w") as f:
            f.write("( demo _ ( name ada ) ( server %s ) )\n" % server.url("/scores"))
        with open(os.path.join(self.folder, "level.objects.mml"), "w") as f:
            f.write(ONE_GEM_GARDEN)
        game = self.start_demo()
        self.clear_one_gem_garden(game)
        cleared = self.seen
        self.wait(game, r"^state gameover$")
        self.seen = cleared                            # the answer may come before or after
        self.wait(game, r"^online scores 2$")          # posted, then the table read again
        self.press("Escape")
        self.wait(game, r"^state title$")
        self.press("Escape")
        run = game.finish()
        self.assert_clean_exit(run)
        save = run.read("save.mml")
        self.assertIn("( entry 160\n", save)
        self.assertIn("( name ada )", save)


class DemoReplayTest(WindowTest):
    """The playthrough's recording replayed, on the fixed-step clock."""

    def test_playthrough(self):
        check_playthrough(self, replay_demo(self, PLAYTHROUGH))


def check_playthrough(test, run):
    """Checks a replay of PLAYTHROUGH: the game's events, the save and the
    screenshots."""
    events = [line for line in run.stdout.splitlines()
              if re.match(r"^(state|settings music|gem|hit|shot) ", line)]
    test.assertEqual([e for e in events if not e.startswith("settings music volume")], [
        "state title", "shot title", "state settings", "settings music off",
        "shot settings", "shot settings", "state title", "state play", "shot play",
        "gem 1 of 9 score 10", "hit lives 2", "shot hit", "state pause", "shot pause",
        "state title"])
    volumes = [e for e in events if e.startswith("settings music volume")]
    volume = float(volumes[-1].split()[-1])

    # The settings were saved.
    save = run.read("save.mml")
    test.assertIn("( music off )", save)
    test.assertIn("( music_volume %.2f )" % volume, save)
    test.assertAlmostEqual(volume, 0.25, delta=0.03)

    title = shot(run, "title")
    test.assertTrue(near(title[60][130], (26, 31, 89), 16), title[60][130])  # the banner
    test.assertTrue(near(title[127][300], (255, 204, 26)), title[127][300])  # its gold edge
    gold = [x for x in range(150, 490) if near(title[78][x], (255, 217, 51), 40)]
    test.assertGreater(len(gold), 20)                                     # "Gem Garden"

    settings = shot(run, "settings")
    test.assertTrue(near(settings[90][150], (22, 64, 38), 16), settings[90][150])  # the panel

    # The level at the start: the bar at the top darkens the grass, the
    # hero (blue tunic) stands at his start, the path leads to the
    # bridge over the water.
    play = shot(run, "play")
    bar, grass = play[2][200], play[60][200]
    test.assertTrue(grass[1] > 120 and grass[0] < 100, grass)
    test.assertLess(sum(bar[:3]), sum(grass[:3]) / 2)
    test.assertTrue(near(play[240][144], (60, 130, 235), 20), play[240][144])
    path = play[240][300]
    test.assertTrue(path[0] > 150 and path[1] > 120 and path[2] < 130, path)
    water = play[100][496]
    test.assertTrue(water[2] > 180 and water[0] < 120, water)

    # The red flash of the hit over the whole screen.
    hit = shot(run, "hit")
    for x, y in ((20, 440), (620, 440), (320, 60)):
        test.assertGreater(hit[y][x][0], hit[y][x][1], (x, y, hit[y][x]))

    # The pause menu's panel over the dimmed level.
    pause = shot(run, "pause")
    test.assertTrue(near(pause[150][320], (77, 26, 89), 16), pause[150][320])
    dim = pause[60][200]
    test.assertTrue(dim[2] > dim[0] and sum(dim[:3]) < 200, dim)
    # The rules under the panel: white text wrapped to its box (140-500)
    # in centred lines, one under the other.
    lit = [(x, y) for y in range(356, 480) for x in range(0, 640)
           if near(pause[y][x], (255, 255, 255), 60)]
    test.assertGreater(len(lit), 300)
    xs, ys = [x for x, _ in lit], [y for _, y in lit]
    test.assertGreaterEqual(min(xs), 140)
    test.assertLessEqual(max(xs), 500)
    test.assertLessEqual(abs((min(xs) - 140) - (500 - max(xs))), 12)
    test.assertGreater(max(ys) - min(ys), 40, "several lines")


def shot(run, name):
    return read_png(run.path("shot-" + name + ".png"))[2]


if __name__ == "__main__":
    unittest.main()
