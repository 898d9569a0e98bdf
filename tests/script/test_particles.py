"""The particles module on a real window: descriptions read from
particles.mml, systems moving at known speeds under explicit times, seen in
screenshots; every fatal message of the reader and every script error."""
import unittest

from btm import btm
from tarnix_test import WindowTest, read_png, write_png

# The properties of a description, in the order the reader wants them, with
# the values of a system that emits one large opaque red square (16 x 16:
# the 8 x 8 source at size 2) moving right at 100 pixels per time unit.
PROPERTIES = [
    ("texture", "white.png"), ("tex_source", '"0,0,8,8"'), ("max_particles", "1"),
    ("duration", "100"), ("direction", "0"), ("emission_rate", "8"),
    ("min_lifetime", "50"), ("max_lifetime", "50"),
    ("min_start_dir", "0"), ("max_start_dir", "0"),
    ("min_start_speed", "100"), ("max_start_speed", "100"),
    ("min_end_dir", "-1000"), ("max_end_dir", "-1000"),
    ("min_end_speed", "-1000"), ("max_end_speed", "-1000"),
    ("min_start_size", "2"), ("max_start_size", "2"),
    ("min_end_size", "-1000"), ("max_end_size", "-1000"),
    ("min_start_angle", "0"), ("max_start_angle", "0"),
    ("min_end_angle", "-1000"), ("max_end_angle", "-1000"),
    ("min_start_color", '"255,0,0,255"'), ("max_start_color", '"255,0,0,255"'),
    ("min_end_color", '"0,0,0,0"'), ("max_end_color", '"0,0,0,0"'),
]

RED, BLACK = (255, 0, 0, 255), (0, 0, 0, 255)


def psystem(name, skip=(), **values):
    """One "psystem" node; values replace properties, skip leaves some out."""
    props = [(k, values.get(k, v)) for k, v in PROPERTIES if k not in skip]
    return "(psystem %s %s)" % (name, " ".join("(%s %s)" % p for p in props))


def description(*systems):
    return "(particles _ %s)" % " ".join(systems)


def white_png(path):
    write_png(path, 8, 8, lambda x, y: (255, 255, 255, 255))


def game_files(desc):
    return {"fx/particles.mml": desc, "fx/white.png": white_png}


# frame1: Lua run in the first frame's update, before a screenshot of that
# frame; particles.draw runs in render. The game ends after frame 2.
def scene(frame1, prelude=""):
    return """
        video.init(128, 128, "particles")
        particles.init("fx/", 2)
        rand.seed(7)
        %s
        local frame = 0
        states.register("scene", {
          update = function()
            frame = frame + 1
            if frame == 1 then
              %s
              video.screenshot("shot.png")
            end
            if frame == 2 then states.pop() end
            return true
          end,
          render = function() particles.draw() return true end,
        })
        states.push("scene")
        function game_close() particles.close() video.close() end
    """ % (prelude, frame1)


class ParticlesTest(WindowTest):
    def shot(self, frame1, desc=None, prelude=""):
        run = self.run_game(scene(frame1, prelude),
                            game_files(desc or description(psystem("red"))))
        self.assert_clean_exit(run)
        return read_png(run.path("shot.png"))[2]

    def assert_square(self, rows, cx, cy):
        """A 16 x 16 red square centred at (cx, cy), black around it."""
        self.assertEqual(rows[cy][cx], RED)
        self.assertEqual(rows[cy - 7][cx - 7], RED)
        self.assertEqual(rows[cy + 7][cx + 7], RED)
        self.assertEqual(rows[cy][cx - 10], BLACK)
        self.assertEqual(rows[cy][cx + 10], BLACK)
        self.assertEqual(rows[cy - 10][cx], BLACK)

    def test_first_update_only_records_the_time(self):
        # Emitted at t = 5.25 at x = 20, moved for 0.25 to x = 45. Had the
        # first update counted from 0, the system would have emitted at once.
        rows = self.shot("""
            particles.spawn("red", vec2(20, 64))
            particles.update(5)
            particles.update(5.25)
            particles.update(5.5)
        """)
        self.assert_square(rows, 45, 64)
        self.assertEqual(rows[64][20], BLACK)

    def test_equal_and_earlier_times_change_nothing(self):
        rows = self.shot("""
            particles.spawn("red", vec2(20, 64))
            particles.update(1)
            particles.update(1.25)
            particles.update(1.25)
            particles.update(0.5)
            particles.update(1.5)
        """)
        self.assert_square(rows, 45, 64)

    def test_spawn_direction_turns_the_particles(self):
        # A quarter turn: straight down at 100 per time unit.
        rows = self.shot("""
            particles.spawn("red", vec2(40, 20), math.pi / 2)
            particles.update(1)
            particles.update(1.25)
            particles.update(1.5)
        """)
        self.assert_square(rows, 40, 45)

    def test_description_direction_and_start_angle(self):
        # The description's direction is in radians, start_dir in degrees.
        desc = description(psystem("red", direction="1.5707963", min_start_dir="-90",
                                   max_start_dir="-90", min_start_angle="45",
                                   max_start_angle="45"))
        rows = self.shot("""
            particles.spawn("red", vec2(40, 64))
            particles.update(1)
            particles.update(1.25)
            particles.update(1.5)
        """, desc)
        # Rotated by 45 degrees: a diamond reaching 11 pixels from the centre.
        self.assertEqual(rows[64][65 + 9], RED)
        self.assertEqual(rows[64 - 9][65], RED)
        self.assertEqual(rows[64 - 7][65 - 7], BLACK)

    def test_colour_and_size_change_over_the_life(self):
        desc = description(psystem("red", min_lifetime="1", max_lifetime="1",
                                   min_start_speed="0", max_start_speed="0",
                                   min_end_size="4", max_end_size="4",
                                   min_end_color='"0,0,255,255"', max_end_color='"0,0,255,255"'))
        rows = self.shot("""
            particles.spawn("red", vec2(64, 64))
            particles.update(1)
            particles.update(1.25)
            particles.update(2.249)
        """, desc)
        # Nearly at the end of its life: about 32 x 32 and nearly blue.
        r, g, b, a = rows[64][64]
        self.assertLess(r, 5)
        self.assertGreater(b, 250)
        self.assertEqual(rows[64 + 15][64 + 15], rows[64][64])
        self.assertEqual(rows[64 + 17][64 + 17], BLACK)

    def test_forty_ninth_spawn_has_no_effect_until_a_slot_frees(self):
        desc = description(psystem("red"),
                           psystem("blink", duration="0.125", min_start_size="0",
                                   max_start_size="0"))
        full = """
            for i = 1, 48 do particles.spawn("%s", vec2(500, 500)) end
            particles.spawn("red", vec2(20, 64))
            particles.update(1)
            particles.update(1.25)
            particles.update(1.5)
        """
        rows = self.shot(full % "red", desc)
        self.assertEqual(rows[64][45], BLACK)
        # Systems that emit nothing in 0.125 end in the first update past
        # it; the freed slots take the new spawn.
        rows = self.shot("""
            for i = 1, 48 do particles.spawn("blink", vec2(500, 500)) end
            particles.update(1)
            particles.update(1.125)
            particles.update(1.25)
            particles.spawn("red", vec2(20, 64))
            particles.update(1.5)
            particles.update(1.75)
        """, desc)
        self.assert_square(rows, 45, 64)

    def test_the_same_seed_draws_the_same_particles(self):
        desc = description(psystem("spray", max_particles="20", emission_rate="40",
                                   min_start_dir="0", max_start_dir="360",
                                   min_start_speed="20", max_start_speed="60",
                                   min_start_size="0.5", max_start_size="1"))
        frame1 = """
            particles.spawn("spray", vec2(64, 64))
            particles.update(1)
            particles.update(1.5)
            particles.update(1.75)
        """
        first = self.shot(frame1, desc, "rand.seed(3)")
        self.assertEqual(self.shot(frame1, desc, "rand.seed(3)"), first)
        self.assertNotEqual(self.shot(frame1, desc, "rand.seed(4)"), first)

    def test_close_then_init_again_and_video_close_release_everything(self):
        run = self.run_game("""
            video.init(64, 64, "particles")
            particles.init("fx/", 0)
            particles.spawn("red", vec2(1, 1))
            particles.update(1)
            particles.update(2)
            particles.close()
            particles.close()
            particles.init("fx/", 15)
            particles.spawn("red", vec2(1, 1))
            particles.init("fx/", 15)
            particles.spawn("red", vec2(1, 1))
            particles.update(3)
            particles.draw()
            video.close()
            particles.update(4)
            particles.draw()
            os.exit(0)
        """, game_files(description(psystem("red"))))
        self.assert_clean_exit(run)

    def test_camera_keeps_particles_at_their_world_positions(self):
        # One particle emitted at world (200, 100), not moved yet (emitted in
        # the last update). Each camera shows it where its world position
        # is, as a tilemap's camera would.
        spawn = """
            particles.spawn("red", vec2(200, 100))
            particles.update(1)
            particles.update(1.25)
        """
        view = "rect(0, 0, 128, 128)"
        cases = [
            # centre shown at the viewport's middle (64, 64)
            (f"particles.set_camera({view}, vec2(200, 100))", (64, 64), 1),
            # the camera moved: the particle stays put in the world
            (f"particles.set_camera({view}, vec2(180, 90), 1)", (84, 74), 1),
            # zoomed: twice as far from the middle, twice as large
            (f"particles.set_camera({view}, vec2(190, 100), 2)", (84, 64), 2),
            # a map's camera, read when set_camera is called
            (f"""M = tilemap.load("m.btm")
                 tilemap.set_camera(M, vec2(180, 90), 2)
                 particles.set_camera({view}, M)
                 tilemap.set_camera(M, vec2(0, 0), 1)""", (104, 84), 2),
            # a half turn about the centre: mirrored through the middle
            (f"particles.set_camera({view}, vec2(190, 95), 1, math.pi)", (54, 59), 1),
            # back to screen space
            (f"particles.set_camera({view}, vec2(0, 0)) particles.set_camera()", None, 1),
        ]
        for camera, centre, zoom in cases:
            with self.subTest(camera=camera):
                run = self.run_game(scene(camera + spawn) + """
                    function game_close()
                      if M then tilemap.free(M) end
                      particles.close() video.close()
                    end
                """, game_files(description(psystem("red"))) | {"m.btm": btm((16, 16), 20, 15)})
                self.assert_clean_exit(run)
                rows = read_png(run.path("shot.png"))[2]
                if centre is None:
                    self.assertEqual(sum(p == RED for row in rows for p in row), 0)
                    continue
                cx, cy = centre
                half = 8 * zoom
                self.assertEqual(rows[cy][cx], RED)
                self.assertEqual(rows[cy - half + 1][cx - half + 1], RED)
                self.assertEqual(rows[cy + half - 1][cx + half - 1], RED)
                self.assertEqual(rows[cy][cx - half - 2], BLACK)
                self.assertEqual(rows[cy][cx + half + 2], BLACK)
                self.assertEqual(sum(p == RED for row in rows for p in row), (2 * half) ** 2)

    def test_camera_errors(self):
        wrong = "wrong number of arguments provided to particles.set_camera"
        self.check_errors({
            "particles.set_camera(R)": wrong,
            "particles.set_camera(R, vec2(), 1, 0, 5)": wrong,
            "particles.set_camera(R, M, 2)": wrong,
            "particles.set_camera(vec2(), vec2())": "bad viewport passed to particles.set_camera",
            "particles.set_camera(R, 5)": "bad centre passed to particles.set_camera",
            "particles.set_camera(R, vec2(), 'x')":
                "bad argument #3 to 'particles.set_camera' (number expected, got string)",
            "particles.set_camera(R, vec2(), 1, {})":
                "bad argument #4 to 'particles.set_camera' (number expected, got table)",
            "particles.set_camera(R, vec2(), 2, 1)": "ok",
            "particles.set_camera(R, M)": "ok",
            "particles.set_camera(nil)": "ok",
            "particles.set_camera()": "ok",
            "tilemap.free(M)": "ok",
            "(particles.set_camera(R, M))":
                "invalid tilemap handle passed to particles.set_camera",
        }, 'video.init(64, 64, "particles") particles.init("fx/", 1) R = rect(0, 0, 64, 64) '
           'M = tilemap.load("m.btm")',
            files=game_files(description(psystem("red"))) | {"m.btm": btm((16, 16), 20, 15)})

    def test_script_errors(self):
        self.check_errors({
            "particles.init('fx/')":
                "wrong number of arguments provided to particles.init; got 1, expected 2",
            "particles.init('fx/', 16)": "bad layer",
            "particles.init('fx/', -1)": "bad layer",
            "particles.init('fx/', 'x')":
                "bad argument #2 to 'particles.init' (number expected, got string)",
            "particles.init({}, 1)":
                "bad argument #1 to 'particles.init' (string expected, got table)",
            "particles.close(1)":
                "wrong number of arguments provided to particles.close; got 1, expected 0",
            "particles.spawn('red', rect(1, 1, 2, 2))": "bad pos",
            "particles.spawn('red', vec2(1, 1), 0, 1)":
                "wrong number of arguments provided to particles.spawn",
            "particles.spawn('red')": "wrong number of arguments provided to particles.spawn",
            "particles.spawn('red', vec2(1, 1), 'x')":
                "bad argument #3 to 'particles.spawn' (number expected, got string)",
            "particles.update(1, 2)": "wrong number of arguments provided to particles.update",
            "particles.update('x')":
                "bad argument #1 to 'particles.update' (number expected, got string)",
            "particles.draw(1)":
                "wrong number of arguments provided to particles.draw; got 1, expected 0",
            "particles.spawn('red', vec2(1, 1), '0.5')": "ok",
            "particles.update()": "ok",
            "particles.init('fx/', 1.5)": "ok",
        }, 'video.init(64, 64, "particles") particles.init("fx/", 1)',
            files=game_files(description(psystem("red"))))

    def test_init_needs_the_window(self):
        self.check_errors({"particles.init('fx/', 1)": "video not initialized"},
                          files=game_files(description(psystem("red"))))

    def test_spawn_needs_the_descriptions(self):
        # Before particles.init, and after the window that held them closed.
        for prelude in ['video.init(64, 64, "p")',
                        'video.init(64, 64, "p") particles.init("fx/", 1) video.close() '
                        'video.init(64, 64, "p")']:
            with self.subTest(prelude=prelude):
                self.check_errors({"particles.spawn('red', vec2(1, 1))":
                                   "particles not initialized"},
                                  prelude, files=game_files(description(psystem("red"))))

    def test_a_huge_rate_fills_the_system_at_once(self):
        # 1e10 particles a second: one update emits as many as there is room
        # for, drawn as one square (the particles overlap until they move).
        rows = self.shot("particles.spawn('red', vec2(64, 64)) particles.update(2)",
                         description(psystem("red", emission_rate="1e10", max_particles="50")),
                         prelude="particles.update(1)")
        self.assert_square(rows, 64, 64)


class FatalTest(WindowTest):
    def fatal(self, desc, lua='particles.init("fx/", 0)', files=None):
        all_files = game_files(desc) if desc is not None else {"fx/white.png": white_png}
        all_files.update(files or {})
        run = self.run_game('video.init(64, 64, "particles")\n' + lua + "\nos.exit(0)",
                            all_files)
        self.assertEqual(run.code, 1, run.stderr)
        errors = [line for line in run.log_lines() if line.startswith("ERROR: ")]
        self.assertEqual(len(errors), 1, run.log)
        return errors[0][len("ERROR: "):]

    def test_every_missing_property_is_named(self):
        for name, _ in PROPERTIES:
            with self.subTest(property=name):
                message = self.fatal(description(psystem("red", skip=(name,))))
                if name == "texture":
                    expected = "Property texture is missing or in wrong place"
                else:
                    expected = "Propierty %sis missing or in wrong place" % name
                self.assertEqual(message, expected + " (psystem red)")

    def test_properties_out_of_order(self):
        props = dict(PROPERTIES)
        swapped = "(psystem red (texture white.png) (max_particles 1) (tex_source \"0,0,8,8\") %s)" % (
            " ".join("(%s %s)" % (k, props[k]) for k, _ in PROPERTIES[3:]))
        self.assertEqual(self.fatal(description(swapped)),
                         "Propierty max_particlesis missing or in wrong place (psystem red)")

    def test_file_and_structure_errors(self):
        long_name = "n" * 33
        cases = [
            (None, "Unable to open file fx/particles.mml"),
            ("(particles _ (psystem", "Failed to deserialize particle description file"),
            ("(effects _ %s)" % psystem("red"), "Invalid particle description file fx/particles.mml"),
            ("(particles _ %s (thing x))" % psystem("red"), "Bad particle system description"),
            (description(psystem(long_name)), "Particle system name %s is too long" % long_name),
            (description(*[psystem("s%d" % i) for i in range(33)]),
             "Too many particle system descriptions in fx/particles.mml (at most 32)"),
        ]
        for desc, expected in cases:
            with self.subTest(expected=expected):
                self.assertTrue(self.fatal(desc).startswith(expected), expected)
        # 32 descriptions are fine.
        run = self.run_game('video.init(64, 64, "p") particles.init("fx/", 0) os.exit(0)',
                            game_files(description(*[psystem("s%d" % i) for i in range(32)])))
        self.assert_clean_exit(run)

    def test_spawning_an_unknown_name(self):
        self.assertEqual(
            self.fatal(description(psystem("red")),
                       'particles.init("fx/", 0) particles.spawn("blue", vec2(1, 1))'),
            "Trying to spawn psystem with non-existing description blue")

    def test_bad_counts_and_rates(self):
        # Each would hang the first update or fail the spawn later.
        cases = [("emission_rate", v, "a finite number above 0 is expected")
                 for v in ["0", "-5", "nan", "inf", "-inf"]]
        cases += [("max_particles", v, "a whole number from 0 to 76695844 is expected")
                  for v in ["-1", "-7", "76695845", "99999999999", "many"]]
        for field, value, expected in cases:
            with self.subTest(field=field, value=value):
                self.assertEqual(
                    self.fatal(description(psystem("red"), psystem("blue", **{field: value}))),
                    "Bad %s %s in psystem blue of fx/particles.mml: %s" % (field, value, expected))


if __name__ == "__main__":
    unittest.main()
