"""The mfx module heard for real through OpenAL Soft's wave backend (as in
test_sound): event sounds at their description volume times the master
volume, delayed sub-effects, ambient sounds rising, holding and fading;
particle sub-effects seen in screenshots; every fatal message and script
error."""
import math
import os
import unittest

from tarnix_test import END_GAME, GameTest, WindowTest, read_png
from test_particles import description, psystem, white_png
from test_sound import ALSOFT_CONF, NULL_AUDIO, RATE, amplitude, read_output, segments, tone

# step(frame) runs on frames 1 .. n after sound.update() and before
# mfx.update(); at exit the library and the service close, so the wave file
# is complete.
GAME = """
sound.init()
mfx.init("fx.mml")
function run_frames(n, step)
  local frame = 0
  states.register("main", { update = function()
    frame = frame + 1
    sound.update()
    step(frame)
    mfx.update()
    if frame == n then states.pop() end
    return true
  end })
  states.push("main")
end
function game_close()
  mfx.close()
  sound.close()
end
"""

TONES = {"a.wav": tone(440, 0.3, amp=0.5), "b.wav": tone(880, 0.2, amp=0.5),
         "hum.wav": tone(440, 0.5, amp=0.5)}


def level(samples, t, seconds=0.05):
    """The amplitude (fraction of full scale) of the 440 Hz loop around t."""
    i = int(t * RATE)
    part = samples[i:i + int(seconds * RATE)]
    if not part:
        return 0.0
    return math.sqrt(sum(v * v for v in part) / len(part)) * math.sqrt(2) / 32767


class MfxSoundTest(GameTest):
    # What is heard (real time) is compared with the frame clock.
    fixed_step = False
    def run_mfx(self, desc, script, files=TONES):
        folder = self.make_game(GAME + script, {"fx.mml": desc, **files})
        out = os.path.join(folder, "out.wav")
        conf = os.path.join(folder, "alsoft.conf")
        with open(conf, "w") as f:
            # Short mixing periods: a sound starts within 6 ms of its play.
            f.write(ALSOFT_CONF.format(rate=RATE, path=out).replace(
                "[general]\n", "[general]\nperiod_size = 256\n"))
        run = self.run_in(folder, env={"ALSOFT_CONF": conf}, timeout=60)
        self.assert_clean_exit(run)
        return run, read_output(out)

    def test_event_sound_at_its_volume_times_the_master_volume(self):
        run, samples = self.run_mfx("(mfx _ (sounds _ (s a.wav (volume 0.8))))", """
            run_frames(60, function(frame)
              if frame == 1 then mfx.snd_play("a.wav") end
              if frame == 40 then
                mfx.snd_set_volume(0.5)
                print(mfx.snd_volume())
                mfx.snd_play("a.wav")
              end
            end)
        """)
        self.assertEqual(run.stdout.split(), ["0.5"])
        runs = segments(samples)
        self.assertEqual(len(runs), 2, runs)
        self.assertAlmostEqual(amplitude(samples[int((runs[0][0] + 0.05) * RATE):]
                                         [:int(0.2 * RATE)], 440), 0.4, delta=0.015)
        self.assertAlmostEqual(amplitude(samples[int((runs[1][0] + 0.05) * RATE):]
                                         [:int(0.2 * RATE)], 440), 0.2, delta=0.008)

    def test_a_sound_named_twice_keeps_its_first_definition(self):
        run, samples = self.run_mfx(
            "(mfx _ (sounds _ (s a.wav (volume 0.8)) (s a.wav (volume 0.2))))", """
            run_frames(30, function(frame)
              if frame == 1 then mfx.snd_play("a.wav") end
            end)
        """)
        runs = segments(samples)
        self.assertEqual(len(runs), 1, runs)
        self.assertAlmostEqual(amplitude(samples[int((runs[0][0] + 0.05) * RATE):]
                                         [:int(0.2 * RATE)], 440), 0.4, delta=0.015)
        # Both definitions loaded their sample; both are freed at close.
        self.assertEqual(run.log.count("Loading sound from file a.wav"), 2, run.log)

    def test_delayed_sub_effect_comes_in_the_first_update_after_its_delay(self):
        desc = """(mfx _ (sounds _ (s a.wav) (s b.wav))
                        (effects _ (e boom (sound a.wav) (sound b.wav (delay 0.5)))))"""
        run, samples = self.run_mfx(desc, """
            run_frames(70, function(frame)
              frame = frame - 4
              if frame < 1 then return end
              print("F", frame, time.ms())
              if frame == 1 then mfx.trigger("boom") end
            end)
        """, {"a.wav": tone(440, 0.1, amp=0.5), "b.wav": tone(880, 0.1, amp=0.5)})
        times = self.frame_times(run)
        due = min(k for k in times if times[k] - times[1] >= 0.5)
        runs = segments(samples)
        self.assertEqual(len(runs), 2, runs)
        gap = runs[1][0] - runs[0][0]
        # The delay, in the update of the first frame whose clock is past
        # it. A mixer that runs late (a busy machine) starts what was played
        # meanwhile at the start of the block it catches up with, so an onset
        # may come early by as much as it lags: tens of milliseconds.
        self.assertGreaterEqual(gap, 0.45)
        self.assertAlmostEqual(gap, times[due] - times[1], delta=0.05)

    def frame_times(self, run):
        """{frame: frame clock in seconds} from the "F k ms" lines. The frames
        are counted from the fifth: the clock of the first frames is that of
        start-up, not their own."""
        return {int(k): int(ms) / 1000 for _, k, ms in
                (line.split() for line in run.stdout.splitlines() if line.startswith("F\t"))}

    def heard(self, samples, start, times, k):
        """The amplitude heard between frame k and frame k + 1, with frame 1 at
        start (the onset of the first sound)."""
        a = start + times[k] - times[1]
        b = start + times[k + 1] - times[1]
        return level(samples, a + (b - a) * 0.25, (b - a) * 0.5)

    def test_ambient_sound_rises_holds_and_fades_to_silence(self):
        # attack 2, decay 1, trigger 0.5: played on frames 1 to 60, it rises
        # by 2 x 0.016 per update (the nominal frame length), holds until
        # half a second after the last play, then falls by 0.016 per update
        # and its source stops when the level reaches 0.
        desc = """(mfx _ (sounds _ (s hum.wav (type ambient) (volume 0.8) (attack 2) (decay 1)
                                              (trigger 0.5))))"""
        run, samples = self.run_mfx(desc, """
            run_frames(204, function(frame)
              frame = frame - 4
              if frame < 1 then return end
              print("F", frame, time.ms())
              if frame <= 60 then mfx.snd_play("hum.wav") end
            end)
        """)
        times = self.frame_times(run)
        levels, value, last = {}, 0.0, None
        for k in range(1, 201):
            if k <= 60:
                last = times[k]
            value += 0.032 if 0.5 > times[k] - last else -0.016
            value = min(1.0, max(0.0, value))
            levels[k] = value
        rise = min(k for k in levels if levels[k] >= 0.5)
        fall = min(k for k in levels if k > 60 and levels[k] <= 0.5)
        end = min(k for k in levels if k > 60 and levels[k] == 0.0)
        self.assertLess(end, 195)
        start = segments(samples)[0][0]
        full = 0.5 * 0.8
        for k in (rise, 40, 60, fall):
            with self.subTest(frame=k, level=levels[k]):
                self.assertAlmostEqual(self.heard(samples, start, times, k), full * levels[k],
                                       delta=full * 0.08)
        self.assertLess(self.heard(samples, start, times, end + 1), 0.002)
        self.assertLess(segments(samples)[-1][1], start + times[end + 2] - times[1])

    def test_ambient_levels_set_directly(self):
        # decay 0: a level set directly stays until changed.
        desc = "(mfx _ (sounds _ (s hum.wav (type ambient) (attack 0) (decay 0))))"
        run, samples = self.run_mfx(desc, """
            run_frames(144, function(frame)
              frame = frame - 4
              if frame < 1 then return end
              print("F", frame, time.ms())
              if frame == 1 then mfx.snd_ambient("hum.wav", 0.5) end
              if frame == 40 then mfx.snd_ambient("hum.wav", "0.25") end
              if frame == 80 then mfx.snd_set_volume(0.5) end
              if frame == 110 then mfx.snd_ambient("hum.wav", 0) end
            end)
        """)
        times = self.frame_times(run)
        start = segments(samples)[0][0]
        for k, expected in ((20, 0.25), (60, 0.125), (95, 0.0625), (125, 0.0)):
            with self.subTest(frame=k):
                self.assertAlmostEqual(self.heard(samples, start, times, k), expected,
                                       delta=0.006)

    def test_master_volume_threshold_starts_nothing(self):
        desc = "(mfx _ (sounds _ (s hum.wav (type ambient) (attack 1) (decay 0) (trigger 9))))"
        run, samples = self.run_mfx(desc, """
            run_frames(60, function(frame)
              if frame == 1 then
                mfx.snd_set_volume(0.01)
                mfx.snd_play("hum.wav")
                mfx.snd_ambient("hum.wav", 1)
                mfx.snd_set_volume(0.5)
                mfx.snd_ambient("hum.wav", 0.02)
              end
              if frame == 30 then
                mfx.snd_set_volume(1)
                mfx.snd_ambient("hum.wav", 0.5)
              end
            end)
        """)
        runs = segments(samples)
        self.assertEqual(len(runs), 1, runs)
        # Nothing before frame 30 (about 0.48 s in).
        self.assertGreater(runs[0][0], 0.4)


class MfxTest(GameTest):
    def test_unknown_names_warn_and_do_nothing(self):
        cases = [
            ("(mfx _ (sounds _ (s a.wav)) (effects _ (e boom (sound a.wav))))",
             ['mfx.snd_play("nope")', 'mfx.snd_ambient("nope", 1)', 'mfx.trigger("nope")']),
            ("(mfx _)", ['mfx.snd_play("a.wav")', 'mfx.trigger("boom")']),
        ]
        for desc, calls in cases:
            with self.subTest(desc=desc):
                run = self.run_game("sound.init() mfx.init('fx.mml') %s mfx.update() "
                                    "mfx.close() sound.close() os.exit(0)" % " ".join(calls),
                                    {"fx.mml": desc, "a.wav": TONES["a.wav"]}, env=NULL_AUDIO)
                self.assertEqual(run.code, 0, run.stderr)
                warnings = [l for l in run.log_lines() if l.startswith("WARNING")]
                names = [c.split('"')[1] for c in calls]
                self.assertEqual(warnings, [
                    "WARNING: Unknown mfx %s %s" % ("effect" if "trigger" in c else "sound", n)
                    for c, n in zip(calls, names)])
                self.assertNotIn("Playing", run.log)
                self.assertIsNone(run.read("memory.txt"))

    def test_prefix_applies_to_the_sounds_after_it(self):
        run = self.run_game("""
            sound.init()
            mfx.init("fx.mml")
            mfx.snd_play("a.wav") mfx.snd_play("b.wav")
            mfx.close()
            mfx.init("fx.mml")
            sound.close()
            mfx.snd_play("a.wav")
            mfx.update()
            mfx.close()
            os.exit(0)
        """, {"fx.mml": "(mfx _ (sounds _ (s a.wav)) (prefix snd/) (sounds _ (s b.wav)))",
              "a.wav": TONES["a.wav"], "snd/b.wav": TONES["b.wav"]}, env=NULL_AUDIO)
        self.assert_clean_exit(run)

    def test_ambient_sources_do_not_outlive_the_sound_service(self):
        # The ambient's source goes with sound.close: after a restart the
        # library must not steer nor stop the game's new sources.
        run = self.run_game("""
            sound.init()
            mfx.init("fx.mml")
            mfx.snd_ambient("hum.wav", 0.5)
            sound.close()
            sound.init()
            local S = sound.load_sample("b.wav")
            local SRC = sound.play(S)
            sound.set_src_volume(SRC, 0.75)
            mfx.update()
            print(sound.src_volume(SRC))
            mfx.close()
            sound.free(S)
            sound.close()
        """ + END_GAME, {"fx.mml": "(mfx _ (sounds _ (s hum.wav (type ambient) (decay 0))))",
                         **TONES}, env=NULL_AUDIO)
        self.assertEqual(run.code, 0, run.stderr + run.log)
        self.assertEqual(run.stdout.splitlines(), ["0.75"])

    def test_script_errors(self):
        self.check_errors({
            "mfx.update()": "mfx not initialized",
            "mfx.trigger('x')": "mfx not initialized",
            "mfx.init('other.mml')": "sound not initialized",
            "mfx.init()": "wrong number of arguments provided to mfx.init; got 0, expected 1",
            "sound.init()": "ok",
            "mfx.init({})": "bad argument #1 to 'mfx.init' (string expected, got table)",
            "mfx.init('fx.mml')": "ok",
            "mfx.init('fx.mml') ": "mfx already initialized",
            "mfx.close(1)": "wrong number of arguments provided to mfx.close; got 1, expected 0",
            "mfx.update(1)": "wrong number of arguments provided to mfx.update; got 1, expected 0",
            "mfx.trigger()": "bad argument #1 to 'mfx.trigger' (string expected, got no value)",
            "mfx.trigger('boom', 5)": "bad arguments to mfx.trigger",
            "mfx.trigger('boom', vec2(1, 2), 'x')":
                "bad argument #3 to 'mfx.trigger' (number expected, got string)",
            "mfx.trigger('nope', vec2(1, 2), 0, 1, 2)": "ok",
            "mfx.trigger('boom', vec2(1, 2), '0.5')": "ok",
            "mfx.snd_volume(1)":
                "wrong number of arguments provided to mfx.snd_volume; got 1, expected 0",
            "mfx.snd_set_volume()":
                "wrong number of arguments provided to mfx.snd_set_volume; got 0, expected 1",
            "mfx.snd_set_volume('x')":
                "bad argument #1 to 'mfx.snd_set_volume' (number expected, got string)",
            "mfx.snd_play()": "wrong number of arguments provided to mfx.snd_play; got 0, expected 1",
            "mfx.snd_ambient('a.wav')":
                "wrong number of arguments provided to mfx.snd_ambient; got 1, expected 2",
            "mfx.snd_ambient('a.wav', {})":
                "bad argument #2 to 'mfx.snd_ambient' (number expected, got table)",
            "mfx.snd_set_volume('0.25')": "ok",
            "mfx.set_camera(vec2(), vec2())": "bad viewport passed to mfx.set_camera",
            "mfx.set_camera(rect(0, 0, 8, 8), 5)": "bad centre passed to mfx.set_camera",
            "mfx.set_camera(rect(0, 0, 8, 8))":
                "wrong number of arguments provided to mfx.set_camera",
            "mfx.set_camera(rect(0, 0, 8, 8), vec2(), 2)": "ok",
            "mfx.snd_volume()": "ok",
            "mfx.close()": "ok",
            "mfx.snd_volume() ": "mfx not initialized",
            "mfx.set_camera()": "mfx not initialized",
        }, files={"fx.mml": "(mfx _ (sounds _ (s a.wav)) (effects _ (e boom (sound a.wav))))",
                  "a.wav": TONES["a.wav"]}, env=NULL_AUDIO)

    def fatal(self, desc, files=None):
        all_files = {"a.wav": TONES["a.wav"]}
        if desc is not None:
            all_files["fx.mml"] = desc
        all_files.update(files or {})
        run = self.run_game("sound.init() mfx.init('fx.mml') os.exit(0)", all_files,
                            env=NULL_AUDIO)
        self.assertEqual(run.code, 1, run.stderr)
        errors = [l for l in run.log_lines() if l.startswith("ERROR: ")]
        self.assertEqual(len(errors), 1, run.log)
        return errors[0][len("ERROR: "):]

    def test_fatal_messages(self):
        long_prefix = "p" * 123  # 128 bytes with "a.wav" and the NUL
        cases = [
            (None, "Unable to open file fx.mml"),
            ("(mfx _ (sounds", "Unable to parse mfx desc fx.mml"),
            ("(effects _)", "Invalid mfx desc fx.mml"),
            ("(mfx _ (sounds _ (s a.wav (type loud))))", "Unknow sound type loud of sound a.wav"),
            ("(mfx _ (effects _ (e boom (light x))))", "Uknown sub effect type light in effect boom"),
            ("(mfx _ (prefix %s) (sounds _ (s a.wav)))" % long_prefix,
             "Sound path of a.wav is too long"),
            ("(mfx _ (sounds _ (s missing.wav)))", "Unable to open file missing.wav"),
        ]
        for desc, expected in cases:
            with self.subTest(expected=expected):
                self.assertTrue(self.fatal(desc).startswith(expected), expected)


class MfxParticlesTest(WindowTest):
    def test_particle_sub_effects_with_offsets_and_delays(self):
        # boom: red particles 10 px right of the trigger, turned by 180
        # degrees (flying left), and a second system after 0.05 s, 30 px
        # below. The second exists only after an mfx.update at least 50 ms on.
        # The first one's delay: none, or one that counts as none (below 0,
        # NaN), or a very long one; none of them holds up the second.
        for delay, first_drawn in [("", True), ("(delay -1000)", True), ("(delay nan)", True),
                                   ("(delay 1e12)", False)]:
            with self.subTest(delay=delay):
                rows = self.boom(delay)
                red, black = (255, 0, 0, 255), (0, 0, 0, 255)
                # The first system: from (74, 40) leftwards 25 px; the delayed
                # one: from (64, 70) rightwards.
                self.assertEqual(rows[40][49], red if first_drawn else black)
                self.assertEqual(rows[40][74], black)
                self.assertEqual(rows[70][89], red)
                self.assertEqual(rows[70][64], black)

    def boom(self, first_delay):
        mml = """(mfx _ (effects _ (e boom
                    (particles red (pos_offset 10,0) (dir_offset 180) %s)
                    (particles red (delay 0.05) (pos_offset 0,30)))))""" % first_delay
        run = self.run_game("""
            video.init(128, 128, "mfx")
            sound.init()
            particles.init("fx/", 0)
            mfx.init("fx/fx.mml")
            mfx.trigger("boom", vec2(64, 40), 0)
            mfx.update()
            local start = time.ms()
            local frame = 0
            states.register("scene", {
              update = function()
                frame = frame + 1
                mfx.update()
                if time.ms() - start >= 50 and not t0 then
                  t0 = true
                  particles.update(1)
                  particles.update(1.25)
                  particles.update(1.5)
                  video.screenshot("shot.png")
                end
                if t0 and frame > 10 then states.pop() end
                return true
              end,
              render = function() particles.draw() return true end,
            })
            states.push("scene")
            function game_close()
              mfx.close() particles.close() sound.close() video.close()
            end
        """, {"fx/fx.mml": mml, "fx/particles.mml": description(psystem("red")),
              "fx/white.png": white_png}, env=NULL_AUDIO)
        self.assert_clean_exit(run)
        return read_png(run.path("shot.png"))[2]

    def test_effects_draw_through_their_own_camera(self):
        # An effect at world (200, 100) through mfx's camera (centre
        # (180, 90): shown at (84, 74)); a system the script spawned at
        # (20, 20) stays in screen space (the particles camera is off), and
        # the other way round after swapping the cameras.
        for swap in (False, True):
            with self.subTest(swap=swap):
                cameras = ("mfx.set_camera(V, vec2(180, 90))" if not swap else
                           "mfx.set_camera() particles.set_camera(V, vec2(-40, -30))")
                run = self.run_game("""
                    video.init(128, 128, "mfx")
                    sound.init()
                    particles.init("fx/", 0)
                    mfx.init("fx/fx.mml")
                    V = rect(0, 0, 128, 128)
                    mfx.set_camera(V, vec2(0, 0), 3)
                    %s
                    mfx.trigger("boom", vec2(200, 100))
                    particles.spawn("red", vec2(20, 20))
                    particles.update(1)
                    particles.update(1.25)
                    local frame = 0
                    states.register("scene", {
                      update = function()
                        frame = frame + 1
                        if frame == 1 then video.screenshot("shot.png") end
                        if frame == 2 then states.pop() end
                        return true
                      end,
                      render = function() particles.draw() return true end,
                    })
                    states.push("scene")
                    function game_close()
                      mfx.close() particles.close() sound.close() video.close()
                    end
                """ % cameras, {"fx/fx.mml": "(mfx _ (effects _ (e boom (particles red))))",
                                "fx/particles.mml": description(psystem("red")),
                                "fx/white.png": white_png}, env=NULL_AUDIO)
                self.assert_clean_exit(run)
                rows = read_png(run.path("shot.png"))[2]
                red = (255, 0, 0, 255)
                lit = {(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p == red}
                # 16 x 16 squares: centred on (84, 74) and (20, 20); swapped,
                # the effect is at (200, 100), off screen.
                if not swap:
                    expected = {(x, y) for x in range(76, 92) for y in range(66, 82)}
                    expected |= {(x, y) for x in range(12, 28) for y in range(12, 28)}
                else:
                    # particles camera: (20, 20) - (-40, -30) + (64, 64) = (124, 114)
                    expected = {(x, y) for x in range(116, 128) for y in range(106, 122)}
                self.assertEqual(lit, expected)

    def test_unknown_particle_system_is_fatal(self):
        run = self.run_game("""
            video.init(64, 64, "mfx")
            sound.init()
            mfx.init("fx.mml")
            mfx.trigger("boom")
            os.exit(0)
        """, {"fx.mml": "(mfx _ (effects _ (e boom (particles smoke))))"}, env=NULL_AUDIO)
        self.assertEqual(run.code, 1)
        self.assertIn("ERROR: Trying to spawn psystem with non-existing description smoke",
                      run.log)


if __name__ == "__main__":
    unittest.main()
