"""The frame clock as scripts read it: on the real clock, frames at least
16 ms apart, also around frames that are late; on the fixed-step clock,
exactly 16 ms per frame whatever the frames take; one time for every query
within a frame; and time.precise, the real clock read at each call."""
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


# Prints "real_dt=<time.real_dt()> dt=<time.dt()>" once per update for 12
# frames; update 6 stalls for 400 ms (os.clock counts CPU time, so the stall
# is at least that long in real time too).
REAL_DT_GAME = """
video.init(320, 240, "real dt test")
local n = 0
states.register("s", {
  update = function()
    n = n + 1
    print(string.format("real_dt=%.17g dt=%.17g", time.real_dt(), time.dt()))
    if n == 6 then
      local t0 = os.clock()
      while os.clock() - t0 < 0.4 do end
    end
    if n >= 12 then states.pop() end
    return true
  end,
})
states.push("s")
function game_close() video.close() end
"""


def real_dts(run):
    """The (real_dt, dt) pairs a run of REAL_DT_GAME printed."""
    return [tuple(float(f.split("=")[1]) for f in l.split()) for l in run.stdout.splitlines()
            if l.startswith("real_dt=")]


def frames_of(run):
    """The update lines of a run of GAME, as {"t": ..., "s": ..., "fps": ...}."""
    return [dict(f.split("=") for f in l.split()) for l in run.stdout.splitlines()
            if l.startswith("t=")]


class ClockTest(WindowTest):
    # The pacer itself: only lower bounds, which hold on a busy machine.
    fixed_step = False

    def test_frames_are_at_least_16_ms_apart(self):
        run = self.run_game(GAME)
        self.assert_clean_exit(run)
        lines = run.stdout.splitlines()
        frames = frames_of(run)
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

    def test_real_dt_measures_frames_and_caps_a_stall(self):
        run = self.run_game(REAL_DT_GAME)
        self.assert_clean_exit(run)
        pairs = real_dts(run)
        self.assertEqual(len(pairs), 12)
        self.assertEqual(pairs[0][0], 0, "no frame before the first update")
        for real_dt, dt in pairs[1:]:
            self.assertEqual(dt, 16)
            self.assertGreaterEqual(real_dt, 0.016)
            self.assertLessEqual(real_dt, 0.25)
        # The frame after the 400 ms stall is capped.
        self.assertEqual(pairs[6][0], 0.25)


class FixedStepClockTest(WindowTest):
    def test_every_frame_advances_exactly_16_ms(self):
        # The option and the environment variable, each alone.
        for args, env in (((), {"TARNIX_FIXED_STEP": "1"}),
                          (("--fixed-step",), {"TARNIX_FIXED_STEP": "0"})):
            with self.subTest(args=args, env=env):
                run = self.run_game(GAME, args=args, env=env)
                self.assert_clean_exit(run)
                frames = frames_of(run)
                # The first update comes before the first pump; the late
                # frames (every 7th) change nothing.
                times = [16.0 * k for k in range(90)]
                self.assertEqual([float(f["t"]) for f in frames], times)
                renders = [float(l[2:]) for l in run.stdout.splitlines() if l.startswith("r=")]
                self.assertEqual(renders, times[:89])
                self.assertEqual([float(f["s"]) for f in frames],
                                 [round(t / 1000, 6) for t in times])
                # The first second is counted when the clock passes 1000 ms,
                # at 1008: 62 frames.
                self.assertEqual([int(f["fps"]) for f in frames], [0] * 63 + [62] * 27)

    def test_real_dt_is_exactly_one_step(self):
        # The stall changes nothing: every frame after the first is 16 ms.
        run = self.run_game(REAL_DT_GAME)
        self.assert_clean_exit(run)
        self.assertEqual(real_dts(run), [(0.0, 16.0)] + [(0.016, 16.0)] * 11)

    def test_precise_is_the_real_clock(self):
        # Within one frame, on the fixed-step clock: the frame clock stands
        # still while time.precise follows a 100 ms stall (os.clock counts
        # CPU time, so the stall is at least that long in real time) and
        # keeps moving from call to call.
        run = self.run_game("""
states.register("s", {update = function()
  local t0, f0 = time.precise(), time.ms()
  local c0 = os.clock()
  while os.clock() - c0 < 0.1 do end
  local t1 = time.precise()
  print(string.format("stall=%.6f frame=%.0f again=%s", t1 - t0, time.ms() - f0,
                      tostring(time.precise() > t1)))
  states.pop()
  return true
end})
states.push("s")
""")
        self.assert_clean_exit(run)
        fields = dict(f.split("=") for f in run.stdout.split())
        self.assertGreaterEqual(float(fields["stall"]), 0.1)
        self.assertEqual(fields["frame"], "0")
        self.assertEqual(fields["again"], "true")


if __name__ == "__main__":
    unittest.main()
