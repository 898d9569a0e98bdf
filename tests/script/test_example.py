"""The example game runs: a few frames with a clean log, and it reacts to
real input."""
import os
import shutil
import time
import unittest

from tarnix_test import WindowTest, read_png

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "hello")


class ExampleTest(WindowTest):
    # Played with real key presses, in real time.
    fixed_step = False

    def copy_example(self):
        folder = self.make_game("")
        shutil.rmtree(folder)
        shutil.copytree(EXAMPLE, folder)
        return folder

    def test_runs_a_few_frames_with_a_clean_log(self):
        run = self.run_in(self.copy_example(), ["frames=20"], env={"ALSOFT_DRIVERS": "null"})
        self.assert_clean_exit(run)
        self.assertIn("INFO: Video closed", run.log)

    def test_player_moves_with_the_arrow_keys(self):
        folder = self.copy_example()
        self.env = dict(type(self).env, ALSOFT_DRIVERS="null")
        game = self.start_game_in(folder, ["frames=80", "shot=shot.png"])
        wid = self.window_id("tarnix: hello")
        self.xdotool("windowfocus", wid)
        self.xdotool("keydown", "Right")
        time.sleep(0.6)
        self.xdotool("keyup", "Right")
        run = game.finish()
        self.assert_clean_exit(run)
        width, height, rows = read_png(run.path("shot.png"))
        # The blob is tinted light blue; it started at x = 320.
        xs = [x for y in range(height) for x in range(width)
              if rows[y][x][2] > 200 and rows[y][x][0] < 140 and rows[y][x][1] > 150]
        self.assertTrue(xs, "the player is not on screen")
        self.assertGreater(sum(xs) / len(xs), 340)


if __name__ == "__main__":
    unittest.main()
