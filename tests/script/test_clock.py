"""The frame clock as scripts read it: frames at least 16 ms apart, also
around frames that are late, and one time for every query within a frame."""
import unittest

from tarnix_test import WindowTest

# Prints "t=<time.ms()> s=<time.s()> fps=<time.fps()>" once per update and
# again from render; every 7th update busy-waits 25 ms, so the next frame is late.
GAME = """
video.init(320, 240, "clock test")
local n = 0
states.register("s", {
  update = function()
    n = n + 1
    print(string.format("t=%.0f s=%.6f fps=%d", time.ms(), time.s(), time.fps()))
    if n % 7 == 0 then
      local t0 = os.clock()
      while os.clock() - t0 < 0.025 do end
    end
    if n >= 90 then states.pop() end
    return true
  end,
  render = function()
    print(string.format("r=%.0f", time.ms()))
    return true
  end,
})
states.push("s")
function game_close() video.close() end
"""


class ClockTest(WindowTest):
    def test_frames_are_at_least_16_ms_apart(self):
        run = self.run_game(GAME)
        self.assert_clean_exit(run)
        lines = run.stdout.splitlines()
        frames = [dict(f.split("=") for f in l.split()) for l in lines if l.startswith("t=")]
        times = [float(f["t"]) for f in frames]
        self.assertEqual(len(times), 90)
        steps = [b - a for a, b in zip(times, times[1:])]
        self.assertGreaterEqual(min(steps), 16, steps)
        for f in frames:
            self.assertAlmostEqual(float(f["s"]), float(f["t"]) / 1000, places=3)
        # render sees the same time as the update before it.
        renders = [float(l[2:]) for l in lines if l.startswith("r=")]
        self.assertEqual(renders, times[:len(renders)])
        # 90 frames take over a second: the first completed window counts them.
        self.assertGreater(int(frames[-1]["fps"]), 0)
        self.assertLessEqual(int(frames[-1]["fps"]), 63)


if __name__ == "__main__":
    unittest.main()
