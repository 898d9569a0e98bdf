"""The window and the layered draw queue, checked on real pixels read back
with video.screenshot under Xvfb."""
import os
import struct
import subprocess
import unittest

from tarnix_test import (END_GAME, GameTest, WindowManager, WindowTest, Xvfb, read_png,
                         screenshot_scene, write_png)

SOLID = {"white": (255, 255, 255, 255), "red": (255, 0, 0, 255), "green": (0, 255, 0, 255),
         "blue": (0, 0, 255, 255)}


def solid_png(colour):
    return lambda path: write_png(path, 16, 16, lambda x, y: colour)


def quadrants(path):
    """4 x 4: red, green / blue, white quadrants of 2 x 2 pixels."""
    colours = [[SOLID["red"], SOLID["green"]], [SOLID["blue"], SOLID["white"]]]
    write_png(path, 4, 4, lambda x, y: colours[y // 2][x // 2])


def checker(path):
    write_png(path, 2, 2, lambda x, y: SOLID["white"] if (x + y) % 2 else (0, 0, 0, 255))


class VideoTest(WindowTest):
    def scene(self, render, setup="", init='video.init(320, 240, "scene")', textures=None):
        """Runs a game that draws `render` every frame and returns the rows of
        pixels of its screenshot of frame 2."""
        folder = self.make_game(f"""
            {init}
            local loaded = {{}}
            function load(path)
              local t = tex.load(path)
              loaded[#loaded + 1] = t
              return t
            end
            function game_close()
              for _, t in ipairs(loaded) do tex.free(t) end
              video.close()
            end
            {setup}
            {screenshot_scene(render)}
        """)
        for name, make in (textures or {}).items():
            make(os.path.join(folder, name))
        run = self.run_in(folder)
        self.assertEqual(run.code, 0, run.stderr + run.log)
        self.assert_clean_exit(run)
        width, height, rows = read_png(run.path("shot.png"))
        return rows

    def assert_pixel(self, rows, x, y, rgb, tolerance=2):
        got = rows[y][x][:3]
        self.assertTrue(all(abs(a - b) <= tolerance for a, b in zip(got, rgb)),
                        "pixel (%d, %d) is %s, expected %s" % (x, y, got, rgb))

    def test_layers_lines_and_cleared_frame(self):
        rows = self.scene(
            setup='W = load("white.png")',
            render="""
              video.draw_rect(W, 5, rect(0, 0, 100, 100), rgba(1, 0, 0, 1))
              video.draw_rect(W, 0, rect(0, 0, 100, 100), rgba(0, 1, 0, 1))  -- covered
              video.draw_rect(W, 2, rect(150, 0, 250, 100), rgba(0, 0, 1, 1))
              video.draw_seg(2, vec2(150, 50.5), vec2(250, 50.5), rgba(0, 1, 0, 1))
              video.draw_rect(W, 3, rect(150, 0, 250, 20), rgba(1, 1, 0, 1))  -- over layer 2
            """,
            textures={"white.png": solid_png(SOLID["white"])})
        self.assert_pixel(rows, 50, 50, (255, 0, 0))
        self.assert_pixel(rows, 200, 50, (0, 255, 0))   # the line over its layer's rect
        self.assert_pixel(rows, 200, 60, (0, 0, 255))
        self.assert_pixel(rows, 200, 10, (255, 255, 0))
        self.assert_pixel(rows, 300, 200, (0, 0, 0))    # nothing drawn: cleared to black

    def test_tints_rotation_point_dest_and_source(self):
        rows = self.scene(
            setup='W = load("white.png") Q = load("quad.png")',
            render="""
              video.draw_rect(W, 0, rect(0, 0, 50, 50), rgba(1, 1, 1, 0.5))
              video.draw_rect(W, 0, rect(50, 0, 100, 50), rgba(1, 0, 0, 1))
              video.draw_rect(W, 0, rect(80, 90, 120, 110), math.pi / 2)   -- 40 x 20 turned
              video.draw_rect(W, 0, vec2(150, 20))                         -- 16 x 16 at its size
              video.draw_rect(Q, 0, rect(2, 0, 4, 2), rect(200, 100, 250, 150))  -- green quadrant
              video.draw_rect(Q, 0, vec2(260, 100), rgba(1, 1, 1, 1))      -- 4 x 4 at its size
            """,
            textures={"white.png": solid_png(SOLID["white"]), "quad.png": quadrants})
        self.assert_pixel(rows, 25, 25, (128, 128, 128))
        self.assert_pixel(rows, 75, 25, (255, 0, 0))
        self.assert_pixel(rows, 100, 82, (255, 255, 255))  # inside the turned rect
        self.assert_pixel(rows, 84, 100, (0, 0, 0))        # inside the unturned one only
        self.assert_pixel(rows, 165, 35, (255, 255, 255))
        self.assert_pixel(rows, 167, 37, (0, 0, 0))
        self.assert_pixel(rows, 225, 125, (0, 255, 0))
        self.assert_pixel(rows, 263, 103, (255, 255, 255), tolerance=40)
        self.assert_pixel(rows, 265, 105, (0, 0, 0))

    def test_virtual_resolution_stretches(self):
        rows = self.scene(
            init='video.init_ex(640, 480, 320, 240, "stretch", false)',
            setup='W = load("white.png")',
            render="video.draw_rect(W, 0, rect(0, 0, 10, 10))",
            textures={"white.png": solid_png(SOLID["white"])})
        self.assertEqual((len(rows[0]), len(rows)), (640, 480))
        self.assert_pixel(rows, 19, 19, (255, 255, 255))
        self.assert_pixel(rows, 21, 21, (0, 0, 0))

    def test_nearest_versus_linear_filtering(self):
        def greys(init):
            rows = self.scene(init=init, setup='C = load("checker.png")',
                              render="video.draw_rect(C, 0, rect(0, 0, 64, 64))",
                              textures={"checker.png": checker})
            return {rows[y][x][0] for y in range(8, 56) for x in range(8, 56)}
        self.assertEqual(greys('video.init_exr(320, 240, 320, 240, "nearest", false)'), {0, 255})
        self.assertGreater(len(greys('video.init_ex(320, 240, 320, 240, "linear", false)')), 10)

    def test_sort_by_texture_within_a_layer(self):
        rows = self.scene(
            setup="""
              R = load("red.png") G = load("green.png") B = load("blue.png")
            """,
            render="""
              -- textures 2, 1, 2 (n = 3): drawn 1, 2, 2, so red ends on top of green
              video.draw_rect(B, 0, rect(0, 0, 60, 60))
              video.draw_rect(G, 0, rect(30, 30, 90, 90))
              video.draw_rect(B, 0, rect(200, 200, 210, 210))
              -- ten rects alternating two textures: kept in queue order
              for i = 0, 9 do
                video.draw_rect(i % 2 == 0 and R or G, 1, rect(i * 10, 120, i * 10 + 30, 150))
              end
              -- textures 1, 2, 3 three times: grouped 1, 1, 1, 2, 2, 2, 3, 3, 3
              local T = {R, G, B}
              for i = 0, 8 do
                video.draw_rect(T[i % 3 + 1], 2, rect(i * 10, 170, i * 10 + 30, 200))
              end
              -- one run of 6000 fills, drawn in pieces: each covers the one before it
              for i = 1, 6000 do
                local x = 100 + i % 2 * 5
                video.draw_fill_rect(3, rect(x, 10, x + 10, 20), i > 4096 and rgba(1, 1, 0, 1) or rgba(0, 1, 1, 1))
              end
            """,
            textures={"red.png": solid_png(SOLID["red"]), "green.png": solid_png(SOLID["green"]),
                      "blue.png": solid_png(SOLID["blue"])})
        self.assert_pixel(rows, 45, 45, (0, 0, 255))
        self.assert_pixel(rows, 25, 135, (255, 0, 0))   # rect 2 (red) queued last over x = 25
        self.assert_pixel(rows, 35, 135, (0, 255, 0))   # rect 3 (green)
        self.assert_pixel(rows, 35, 185, (0, 0, 255))   # queue order would give red (rect 3)
        self.assert_pixel(rows, 102, 15, (255, 255, 0))  # fill 5999
        self.assert_pixel(rows, 112, 15, (255, 255, 0))  # fill 6000


def blend(mode, src, alpha, dst):
    """One channel (0-255) of a layer drawn with mode over dst: a fill of
    colour src (straight, alpha), so of a white texture: premultiplied, it
    gives the same as alpha."""
    s, d, a = src / 255, dst / 255, alpha / 255
    out = {"alpha": s * a + d * (1 - a), "add": d + s * a, "multiply": d * (s * a + 1 - a),
           "screen": s * a + d * (1 - s * a), "replace": s * a,
           "premultiplied": s * a + d * (1 - a)}[mode]
    return round(min(out, 1.0) * 255)


class RendererFeaturesTest(VideoTest):
    """Blend modes, fills, mirrored sprites, canvases and shaders."""

    def test_blend_modes(self):
        modes = ["alpha", "add", "multiply", "screen", "replace", "premultiplied"]
        rows = self.scene(
            setup="MODES = {%s}" % ", ".join('"%s"' % m for m in modes),
            render="""
              video.draw_fill_rect(0, rect(0, 0, 320, 240), rgba(0.2, 0.4, 0.6))
              for i, mode in ipairs(MODES) do
                video.set_layer_blend(i, mode)
                video.draw_fill_rect(i, rect(i * 40, 0, i * 40 + 30, 30), rgba(1, 0.6, 0.2, 0.5))
              end
            """)
        dst, src = (51, 102, 153), (255, 153, 51)
        for i, mode in enumerate(modes, 1):
            with self.subTest(mode=mode):
                self.assert_pixel(rows, i * 40 + 15, 15,
                                  tuple(blend(mode, s, 128, d) for s, d in zip(src, dst)))
        self.assert_pixel(rows, 15, 15, dst)
        self.check_errors({'video.set_layer_blend(0, "lighten")':
                           'unknown blend mode "lighten" passed to video.set_layer_blend (alpha, '
                           'add, multiply, screen, replace or premultiplied)',
                           'video.set_layer_blend(16, "add")':
                           "bad argument #1 to 'video.set_layer_blend' (integer 0-15 expected, "
                           "got 16)"}, 'video.init(64, 64, "x")')

    def test_fills_and_mirrored_sprites(self):
        rows = self.scene(
            setup='Q = load("quad.png")',
            render="""
              video.draw_fill_rect(0, rect(10, 100, 50, 140), rgba(1, 0, 1, 1))
              video.draw_fill_circle(0, vec2(100, 120), 30, rgba(0, 1, 1, 1))
              video.draw_rect(Q, 0, rect(0, 0, 40, 40), "h")
              video.draw_rect(Q, 0, rect(50, 0, 90, 40), "v")
              video.draw_rect(Q, 0, rect(0, 0, 4, 4), rect(100, 0, 140, 40), "hv")
              video.draw_rect_centered(Q, 0, vec2(170, 20), 0, 10, "h")
            """,
            textures={"quad.png": quadrants})
        self.assert_pixel(rows, 30, 120, (255, 0, 255))
        self.assert_pixel(rows, 55, 120, (0, 0, 0))
        for x, y, inside in [(100, 120, True), (100, 92, True), (120, 140, True),
                             (123, 143, False), (100, 88, False), (72, 120, True)]:
            self.assert_pixel(rows, x, y, (0, 255, 255) if inside else (0, 0, 0))
        # quad.png: red, green / blue, white
        for x, rgb in [(10, (0, 255, 0)), (60, (0, 0, 255)), (110, (255, 255, 255)),
                       (160, (0, 255, 0))]:
            self.assert_pixel(rows, x, 10, rgb)
        self.assert_pixel(rows, 10, 30, (255, 255, 255))
        self.assert_pixel(rows, 60, 30, (255, 0, 0))
        self.check_errors({
            'video.draw_rect(T, 0, vec2(), "x")': "bad argument provided to video.draw_rect",
            'video.draw_rect_centered(T, 0, vec2(), "hh")':
                "bad argument provided to video.draw_rect_centered",
            'video.draw_fill_rect(0, vec2(), rgba(1, 1, 1, 1))':
                "bad argument provided to video.draw_fill_rect",
            'video.draw_fill_circle(0, vec2(), "r", rgba(1, 1, 1, 1))':
                "bad argument provided to video.draw_fill_circle",
            'tex.free(T)': "ok",
        }, 'video.init(64, 64, "x") T = tex.load("quad.png")', files={"quad.png": quadrants})

    def test_canvases(self):
        rows = self.scene(
            setup="""
              Q = load("quad.png") C = video.canvas(64, 64) K = video.canvas(16, 16) n = 0
              loaded[#loaded + 1] = C
              loaded[#loaded + 1] = K
            """,
            render="""
              n = n + 1
              -- queued onto the screen first, drawn after the canvas got its pixels
              video.draw_rect(C, 0, vec2(100, 0))
              video.set_target(C, rgba(0, 0, 1, 1))
              video.draw_rect(Q, 0, rect(0, 0, 32, 32))
              video.draw_rect(C, 1, vec2(0, 0))   -- never into itself
              video.set_target(nil)
              video.draw_rect(C, 0, vec2(0, 0))
              video.draw_rect(K, 0, vec2(200, 0))
              -- a canvas freed while it is the target: its draws are dropped
              local D = video.canvas(16, 16)
              video.set_target(D)
              video.draw_fill_rect(0, rect(200, 100, 210, 110), rgba(1, 0, 0, 1))
              tex.free(D)
              video.draw_fill_rect(0, rect(200, 200, 210, 210), rgba(0, 1, 0, 1))
              -- drawn into once, kept; the target goes back to the screen at present
              if n == 1 then
                video.set_target(K)
                video.draw_fill_rect(0, rect(0, 0, 8, 16), rgba(0, 1, 0, 1))
              end
            """,
            textures={"quad.png": quadrants})
        self.assert_pixel(rows, 8, 8, (255, 0, 0))
        self.assert_pixel(rows, 24, 8, (0, 255, 0))
        self.assert_pixel(rows, 8, 24, (0, 0, 255))
        self.assert_pixel(rows, 48, 48, (0, 0, 255))
        self.assert_pixel(rows, 108, 8, (255, 0, 0))
        self.assert_pixel(rows, 204, 8, (0, 255, 0))
        self.assert_pixel(rows, 212, 8, (0, 0, 0))
        self.assert_pixel(rows, 205, 105, (0, 0, 0))
        self.assert_pixel(rows, 205, 205, (0, 255, 0))
        self.check_errors({
            'video.canvas(100, 64)': "canvas sizes must be powers of two, got 100x64",
            'rawset(_G, "A", video.canvas(16, 16))': "ok",
            'rawset(_G, "B", video.canvas(32, 16))': "ok",
            'tostring(tex.size(B))': "ok",
            'video.set_target(T)': "texture passed to video.set_target is not a canvas",
            'video.set_target(A, 5)': "bad argument provided to video.set_target",
            'video.set_target(A)': "ok",
            '(video.set_target(A))': "ok",
            'video.set_target(B)': "video.set_target: another canvas is the target; set the "
                                   "target back to nil first (canvases do not nest)",
            'tex.free(A)': "ok",
            '(video.set_target(B))': "ok",
            'video.set_target(nil)': "ok",
            'video.set_target((A))': "invalid texture handle passed to video.set_target",
            'tex.free(B)': "ok",
            'tex.free(T)': "ok",
        }, 'video.init(64, 64, "x") T = tex.load("quad.png")', files={"quad.png": quadrants})

    def test_shaders(self):
        rows = self.scene(
            setup="""
              G = load("green.png")
              S = video.shader([[
              uniform float f;
              uniform vec2 v;
              uniform vec4 c;
              uniform sampler2D other;
              vec4 effect(vec4 colour, sampler2D tex, vec2 uv) {
                return uv.x < 0.5 ? vec4(f, v.y, c.b, 1.0) : texture(other, uv);
              }]])
              video.shader_send(S, "f", 0.5)
              video.shader_send(S, "v", vec2(0, 0.25))
              video.shader_send(S, "c", rgba(0, 0, 0.75, 1))
              video.shader_send(S, "other", G)
              video.set_layer_shader(3, S)
              local close = game_close
              function game_close() video.shader_free(S) close() end
            """,
            render="""
              video.draw_fill_rect(3, rect(0, 0, 100, 50), rgba(1, 1, 1, 1))
              video.draw_fill_rect(2, rect(0, 60, 100, 110), rgba(1, 1, 1, 1))
            """,
            textures={"green.png": solid_png(SOLID["green"])})
        self.assert_pixel(rows, 20, 25, (128, 64, 191))
        self.assert_pixel(rows, 80, 25, (0, 255, 0))
        self.assert_pixel(rows, 80, 85, (255, 255, 255))   # layer 2 has no shader
        run = self.run_game("""
            video.init(64, 64, "x")
            print(select(2, pcall(video.shader, "\\n vec4 effect(vec4 c, sampler2D t, vec2 uv) { return c }")))
            os.exit(0)
        """)
        # the compiler's log follows, with the line numbers of the source
        self.assertRegex(run.stdout, r"^shader does not compile:\n0:2\(\d+\): error: ")
        shader = ("uniform float f; uniform sampler2D other; vec4 effect(vec4 c, sampler2D t, "
                  "vec2 uv) { return texture(other, uv) * f; }")
        self.check_errors({
            'rawset(_G, "S", video.shader("%s"))' % shader: "ok",
            'video.shader_send(S, "g", 1)':
                'the shader has no uniform "g" (a uniform its code does not use is removed when '
                'it compiles)',
            'video.shader_send(S, "f", vec2(1, 2))':
                'uniform "f" is a float, which video.shader_send cannot set from a vec2 value '
                '(float: number, vec2: vec2, vec4: rgba, sampler2D: texture)',
            'video.shader_send(S, "other", 1)':
                'uniform "other" is a sampler2D, which video.shader_send cannot set from a '
                'number value (float: number, vec2: vec2, vec4: rgba, sampler2D: texture)',
            'video.shader_send(S, "f", "x")': "bad argument provided to video.shader_send (a "
                                             "number, vec2, rgba colour or texture expected)",
            'video.set_layer_shader(0, S)': "ok",
            'video.shader_free(S)': "ok",
            'video.set_layer_shader(0, (S))':
                "invalid shader handle passed to video.set_layer_shader",
            'video.set_layer_shader(0, nil)': "ok",
        }, 'video.init(64, 64, "x")')


if __name__ == "__main__":
    unittest.main()


class TextureTest(WindowTest):
    def test_loading_sharing_and_stale_handles(self):
        folder = self.make_game("""
            video.init(64, 64, "textures")
            local debian = tex.load("/usr/share/gitweb/static/git-favicon.png")
            print("debian", tostring(tex.size(debian)))
            local wide = tex.load("wide.png")
            local dot = tex.load("dot.png")
            print("sizes", tostring(tex.size(wide)), tostring(tex.size(dot)))
            local a1 = tex.load("wide.png")       -- shared: one more user
            tex.free(wide)
            print("after one free", tostring(tex.size(a1)))
            tex.free(a1)
            print("stale", select(2, pcall(tex.size, a1)))
            local other = tex.load("dot.png")     -- shared with dot
            local fresh = tex.load("/usr/share/gitweb/static/git-favicon.png")
            local reused = tex.load("other.png")  -- takes the freed slot
            print("reused", tostring(tex.size(reused)))
            print("still stale", select(2, pcall(tex.size, a1)))
            print("wrong type", select(2, pcall(tex.size, vec2())))
            for _, t in ipairs({debian, dot, other, fresh, reused}) do tex.free(t) end
            video.close()
        """ + END_GAME)
        write_png(os.path.join(folder, "wide.png"), 256, 64, lambda x, y: (1, 2, 3, 255))
        write_png(os.path.join(folder, "dot.png"), 1, 1, lambda x, y: (1, 2, 3, 255))
        write_png(os.path.join(folder, "other.png"), 2, 8, lambda x, y: (1, 2, 3, 255))
        run = self.run_in(folder)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), [
            "debian\tvec2(16, 16)",
            "sizes\tvec2(256, 64)\tvec2(1, 1)",
            "after one free\tvec2(256, 64)",
            "stale\tinvalid texture handle passed to tex.size",
            "reused\tvec2(2, 8)",
            "still stale\tinvalid texture handle passed to tex.size",
            "wrong type\tbad argument #1 to 'tex.size' (texture handle expected, got table)",
        ])
        self.assertEqual(run.log.count("Loading texture from file wide.png"), 1)

    def test_bad_images_are_fatal(self):
        cases = {
            "npot.png": (lambda p: write_png(p, 100, 64, lambda x, y: (0, 0, 0, 255)),
                         "ERROR: Texture dimensions is not power of 2"),
            "junk.png": (lambda p: open(p, "wb").write(b"not an image at all"),
                         "ERROR: Unable to decode image junk.png: "),
            "missing.png": (lambda p: None, "ERROR: Unable to open file missing.png"),
        }
        for name, (make, message) in cases.items():
            with self.subTest(name=name):
                folder = self.make_game('video.init(64, 64, "bad") tex.load("%s")' % name)
                make(os.path.join(folder, name))
                run = self.run_in(folder)
                self.assertEqual(run.code, 1)
                self.assertIn(message, run.log)

    def test_window_reopens_after_close(self):
        folder = self.make_game("""
            video.init(64, 64, "first")
            video.close()
            video.init_ex(128, 96, 64, 48, "second", false)
            local t = tex.load("dot.png")
            video.draw_rect(t, 0, rect(0, 0, 32, 24))
            video.screenshot("shot.png")
            video.present()
            tex.free(t)
            video.close()
        """ + END_GAME)
        write_png(os.path.join(folder, "dot.png"), 1, 1, lambda x, y: (255, 255, 255, 255))
        run = self.run_in(folder)
        self.assert_clean_exit(run)
        width, height, rows = read_png(run.path("shot.png"))
        self.assertEqual((width, height), (128, 96))
        self.assertEqual(rows[40][60][:3], (255, 255, 255))
        self.assertEqual(rows[50][70][:3], (0, 0, 0))

    def test_unfreed_texture_is_reported_at_close(self):
        folder = self.make_game('video.init(64, 64, "leak") tex.load("dot.png") video.close()')
        write_png(os.path.join(folder, "dot.png"), 1, 1, lambda x, y: (0, 0, 0, 255))
        run = self.run_in(folder)
        self.assertIn("WARNING: Texture dot.png still unfreed!", run.log)
        self.assertIsNone(run.read("memory.txt"))


class NoWindowTest(GameTest):
    def test_without_a_window_the_game_ends_with_sdl_s_reason(self):
        # SDL's fallbacks draw text on the terminal: none may be chosen, and
        # the terminal (standard output) is left alone.
        no_gl = Xvfb("-extension", "GLX")
        self.addCleanup(no_gl.stop)
        cases = {
            "no display": ({"DISPLAY": None, "SDL_VIDEODRIVER": None},
                           "ERROR: Unable to initialize SDL: No available video device "
                           "(DISPLAY is not set)"),
            "a text-mode driver": ({"DISPLAY": None, "SDL_VIDEODRIVER": "caca"},
                                   "ERROR: Unable to initialize SDL: the video driver caca "
                                   "(SDL_VIDEODRIVER) opens no window; use x11"),
            "SDL's dummy driver": ({"DISPLAY": None, "SDL_VIDEODRIVER": "dummy"},
                                   "ERROR: Unable to initialize SDL: the video driver dummy "
                                   "(SDL_VIDEODRIVER) opens no window; use x11"),
            # libwayland would complain on the terminal of the missing folder.
            "wayland without its runtime folder": (
                {"DISPLAY": None, "SDL_VIDEODRIVER": "wayland", "XDG_RUNTIME_DIR": None,
                 "WAYLAND_DISPLAY": None},
                "ERROR: Unable to initialize SDL: No available video device "
                "(DISPLAY is not set)"),
            "a display without OpenGL": ({"DISPLAY": no_gl.display, "SDL_VIDEODRIVER": None},
                                         "ERROR: Unable to set video mode: "
                                         "GLX is not supported"),
        }
        for what, (env, message) in cases.items():
            with self.subTest(what):
                run = self.run_game('video.init(64, 64, "x")', env=env)
                self.assertEqual(run.code, 1, run.stderr)
                self.assertEqual(run.stdout, "")
                # The message first: nothing of SDL's or its libraries' before it.
                self.assertTrue(run.stderr.startswith(message + "\n"), run.stderr)
                self.assertIn(message, run.log_lines())
                self.assertEqual(run.log_lines()[-1], "INFO: Log closed")


class VideoModuleTest(WindowTest):
    def test_video_messages(self):
        wrong = "wrong number of arguments provided to video."
        self.check_errors({
            'tex.load("dot.png")': "video not initialized",
            'video.close()': "video not initialized",
            'video.init(64, 64)': wrong + "init; got 2, expected 3",
            'video.init_ex(64, 64, 64, 64, "x")': wrong + "init_ex; got 5, expected 6",
            'video.init_exr(1)': wrong + "init_exr; got 1, expected 6",
            'video.native_resolution(1)': wrong + "native_resolution; got 1, expected 0",
            'video.init(64, 64, "ok")': "ok",
            'video.init(1)': "video already initialized",
            'video.init_ex(64, 64, 64, 64, "x", false)': "video already initialized",
            'video.present(1)': wrong + "present; got 1, expected 0",
            'video.screenshot()': wrong + "screenshot; got 0, expected 1",
            'video.close(1)': wrong + "close; got 1, expected 0",
            'tex.load()': "wrong number of arguments provided to tex.load; got 0, expected 1",
            'tex.size()': "wrong number of arguments provided to tex.size; got 0, expected 1",
            'tex.free(T, T)': "wrong number of arguments provided to tex.free; got 2, expected 1",
            'rawset(_G, "T", tex.load("dot.png"))': "ok",
            'video.draw_rect(T, 16, vec2())': "bad argument provided to video.draw_rect",
            'video.draw_rect(T, -1, vec2())': "bad argument provided to video.draw_rect",
            'video.draw_rect(T, 0)': wrong + "draw_rect",
            'video.draw_rect(T, 0, 1, 2, 3, 4, 5)': wrong + "draw_rect",
            'video.draw_rect(T, 0, "x")': "bad argument provided to video.draw_rect",
            'video.draw_rect(T, 0, rect(), vec2(), "x")': "bad argument provided to video.draw_rect",
            'video.draw_rect(T, 0, vec2(1, 2))': "ok",
            'video.draw_rect(T, 0, rect(0, 0, 1, 1), 1.5)': "ok",
            'video.draw_rect(T, 0, vec2(), 0.5, rgba(1, 0, 0, 1))': "ok",
            'video.draw_rect(T, 0, rect(), rect(), 1, rgba(1, 1, 1, 1))': "ok",
            'video.draw_rect_centered(T, 16, vec2())':
                "bad argument provided to video.draw_rect_centered",
            'video.draw_rect_centered(T, 0)': wrong + "draw_rect_centered",
            'video.draw_rect_centered(T, 0, 1, 2, 3, 4, 5, 6)': wrong + "draw_rect_centered",
            'video.draw_rect_centered(T, 0, vec2(), 0.5, 2, rgba(1, 1, 1, 1))': "ok",
            'video.draw_rect_centered(T, 0, rect(), vec2(), 1, 2, {})':
                "bad argument provided to video.draw_rect_centered",
            'video.draw_seg(0, vec2())': wrong + "draw_seg",
            'video.draw_seg(16, vec2(), vec2())': "bad argument provided to video.draw_seg",
            'video.draw_seg("x", vec2(), vec2())': "bad argument provided to video.draw_seg",
            'video.draw_seg(0, vec2(), vec2(), 1)': "bad argument provided to video.draw_seg",
            'video.draw_seg(0, vec2(), vec2(), rgba(1, 1, 1, 1))': "ok",
            'time.ms(1)': "wrong number of arguments provided to time.ms; got 1, expected 0",
            'time.s(1)': "wrong number of arguments provided to time.s; got 1, expected 0",
            'time.fps(1)': "wrong number of arguments provided to time.fps; got 1, expected 0",
            'assert(time.dt() == 16)': "ok",
            'tex.free(T)': "ok",
            '(video.close())': "ok",  # parenthesised: the first video.close() is another case
        }, files={"dot.png": lambda p: write_png(p, 1, 1, lambda x, y: (0, 0, 0, 255))})

    def test_input_messages(self):
        self.check_errors({
            "key.pressed()": "wrong number of arguments provided to key.pressed; got 0, expected 1",
            "key.down(1, 2)": "wrong number of arguments provided to key.down; got 2, expected 1",
            "key.up()": "wrong number of arguments provided to key.up; got 0, expected 1",
            "key.pressed(8)": "bad key",
            "key.pressed(-1)": "bad key",
            "key.pressed(key.quit)": "ok",
            "char.pressed()": "wrong number of arguments provided to char.pressed; got 0, expected 1",
            "char.down('ab')": "bad char",
            "char.up({})": "bad argument #1 to 'char.up' (character expected, got table)",
            "char.pressed('')": "ok",
            "mouse.pressed(3)": "bad mouse button",
            "mouse.down()": "wrong number of arguments provided to mouse.down; got 0, expected 1",
            "mouse.up(mouse.middle)": "ok",
            "mouse.pos(1)": "wrong number of arguments provided to mouse.pos; got 1, expected 0",
            "touch.count(1)": "wrong number of arguments provided to touch.count; got 1, expected 0",
            "touch.get()": "wrong number of arguments provided to touch.get; got 0, expected 1",
            "touch.get(0)": "Trying to get non-existing touch",
            "touch.get(-1)": "Trying to get non-existing touch",
            "assert(key._up == 0 and key._down == 1 and key._left == 2 and key._right == 3)": "ok",
            "assert(key.a == 4 and key.b == 5 and key.pause == 6 and key.quit == 7)": "ok",
            "assert(mouse.primary == 0 and mouse.secondary == 1 and mouse.middle == 2)": "ok",
        })


def board(path):
    """32 x 32, one-pixel cells of red and white: every virtual pixel shows."""
    write_png(path, 32, 32, lambda x, y: SOLID["red"] if (x + y) % 2 else SOLID["white"])


# A 30 x 20 board in a 200 x 110 window, screenshots in each scale mode, then
# the window resized and put in full screen at run time.
MODES_GAME = """
io.stdout:setvbuf("line")
video.init_exr(200, 110, 30, 20, "modes", false)
local B = tex.load("board.png")
local steps = {
  [1] = function() print("default " .. video.scale_mode()) end,
  [2] = function() video.screenshot("stretch.png") end,
  [3] = function() video.set_scale_mode("letterbox") end,
  [4] = function() video.screenshot("letterbox.png") end,
  [5] = function() video.set_scale_mode("pixel_perfect") end,
  [6] = function() video.screenshot("pixel_perfect.png") end,
  [7] = function() video.set_window(300, 150, false) end,
  [10] = function() print("window", video.window()) video.screenshot("resized.png") end,
  [11] = function() video.set_window(300, 150, true) end,
  [14] = function() print("window", video.window()) video.screenshot("fullscreen.png") end,
  [15] = function() video.set_window(240, 120, false) end,
  [18] = function() print("window", video.window()) print("mode " .. video.scale_mode()) end,
}
local frame = 0
states.register("s", {
  update = function()
    frame = frame + 1
    if steps[frame] then steps[frame]() end
    if frame == 20 then states.pop() end
    return true
  end,
  render = function()
    video.draw_rect(B, 0, rect(0, 0, 30, 20), rect(0, 0, 30, 20))
    return true
  end,
})
states.push("s")
function game_close() tex.free(B) video.close() end
"""

BLACK = (0, 0, 0)


class WindowManagerTest(WindowTest):
    """Window tests on a display with a window manager."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.window_manager = WindowManager(cls.xvfb.display)

    @classmethod
    def tearDownClass(cls):
        cls.window_manager.stop()
        super().tearDownClass()


class WindowModeTest(WindowManagerTest):
    def cell(self, rows, left, top, scale, x, y):
        """The pixels of virtual pixel (x, y) drawn at an integer scale."""
        return {rows[top + y * scale + j][left + x * scale + i][:3]
                for j in range(scale) for i in range(scale)}

    def test_scale_modes_and_window_changes(self):
        run = self.run_game(MODES_GAME, {"board.png": board})
        self.assert_clean_exit(run)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], "default stretch")
        self.assertEqual(lines[1:], ["window\t300\t150\tfalse", "window\t1024\t768\ttrue",
                                     "window\t240\t120\tfalse", "mode pixel_perfect"])

        def shot(name):
            width, height, rows = read_png(run.path(name + ".png"))
            return width, height, rows

        # Stretch: the board covers the whole window, no bars.
        w, h, rows = shot("stretch")
        self.assertEqual((w, h), (200, 110))
        for x, y in ((0, 0), (199, 0), (0, 109), (199, 109), (100, 55)):
            self.assertNotEqual(rows[y][x][:3], BLACK, (x, y))
        # Letterbox: scale 5.5, a 165 x 110 board centred, bars left and right.
        w, h, rows = shot("letterbox")
        self.assertEqual((w, h), (200, 110))
        self.assertEqual({rows[y][x][:3] for y in range(110) for x in (0, 16, 183, 199)}, {BLACK})
        self.assertNotIn(BLACK, {rows[y][x][:3] for y in range(110) for x in (18, 100, 181)})
        # Pixel-perfect: scale 5, a 150 x 100 board at (25, 5), bars all round,
        # every virtual pixel a sharp 5 x 5 square of its own colour.
        w, h, rows = shot("pixel_perfect")
        self.assertEqual({rows[y][x][:3] for y in range(110) for x in (0, 24, 175, 199)}, {BLACK})
        self.assertEqual({rows[y][x][:3] for y in (0, 4, 105, 109) for x in range(200)}, {BLACK})
        for y in range(20):
            for x in range(30):
                expected = (255, 0, 0) if (x + y) % 2 else (255, 255, 255)
                self.assertEqual(self.cell(rows, 25, 5, 5, x, y), {expected}, (x, y))
        # Resized to 300 x 150: scale 7 at (45, 5).
        w, h, rows = shot("resized")
        self.assertEqual((w, h), (300, 150))
        self.assertEqual(self.cell(rows, 45, 5, 7, 0, 0), {(255, 255, 255)})
        self.assertEqual(self.cell(rows, 45, 5, 7, 29, 19), {(255, 255, 255)})
        self.assertEqual(rows[4][45][:3], BLACK)
        self.assertEqual(rows[5][44][:3], BLACK)
        # Full screen covers the 1024 x 768 screen: scale 34 at (2, 44).
        w, h, rows = shot("fullscreen")
        self.assertEqual((w, h), (1024, 768))
        self.assertEqual(self.cell(rows, 2, 44, 34, 1, 0), {(255, 0, 0)})
        self.assertEqual(rows[43][500][:3], BLACK)

    def test_window_messages(self):
        wrong = "wrong number of arguments provided to video."
        self.check_errors({
            'video.set_window(100, 100, false)': "video not initialized",
            'video.window()': "video not initialized",
            'video.scale_mode()': "ok",
            'video.set_scale_mode("stretchy")':
                "bad scale mode 'stretchy' (stretch, letterbox or pixel_perfect)",
            'video.set_scale_mode()': wrong + "set_scale_mode; got 0, expected 1",
            'video.scale_mode(1)': wrong + "scale_mode; got 1, expected 0",
            'video.set_scale_mode("letterbox")': "ok",
            'video.init(64, 64, "w")': "ok",
            'video.set_window(100, 100)': wrong + "set_window; got 2, expected 3",
            'video.window(1)': wrong + "window; got 1, expected 0",
            'video.set_window(0, 100, false)':
                "bad argument #1 to 'video.set_window' (integer 1-16384 expected, got 0)",
            'video.scale_mode() == "letterbox" or error(video.scale_mode())': "ok",
            '(video.close())': "ok",
        })


class LiveWindowTest(WindowManagerTest):
    """The pointer and Alt+Enter, sent for real."""
    fixed_step = False

    def test_pointer_follows_the_scale_mode_and_alt_enter_toggles_full_screen(self):
        game = self.start_game("""
            io.stdout:setvbuf("line")
            video.set_scale_mode("letterbox")
            video.init_ex(400, 200, 100, 100, "pointer", false)
            local frame = 0
            states.register("s", { update = function()
              frame = frame + 1
              local m = mouse.pos()
              local w, h, full = video.window()
              print(string.format("f=%d m=%d,%d w=%dx%d full=%s", frame, m.x, m.y, w, h,
                                  tostring(full)))
              if char.pressed("q") then states.pop() end
              return true
            end })
            states.push("s")
            function game_close() video.close() end
        """)
        game.wait_for(r"^f=1 ")
        wid = self.window_id("pointer")
        self.xdotool("windowfocus", wid)
        # A 200 x 200 board at x = 100: window x 150 is virtual 25, 300 is 100
        # (the edge), and a pointer over a bar reads as the nearest edge.
        for (x, y), expected in (((150, 50), "25,25"), ((299, 199), "99,99"),
                                 ((20, 100), "0,50"), ((390, 10), "99,5")):
            with self.subTest(pointer=(x, y)):
                self.xdotool("mousemove", "--window", wid, x, y)
                mark = len(game.lines)
                game.wait_for(r"^f=\d+ m=%s " % expected, since=mark)
        mark = len(game.lines)
        self.xdotool("key", "alt+Return")
        game.wait_for(r" w=1024x768 full=true$", since=mark)
        mark = len(game.lines)
        self.xdotool("key", "alt+Return")
        game.wait_for(r" w=400x200 full=false$", since=mark)
        self.xdotool("keydown", "q")
        run = game.finish()
        self.xdotool("keyup", "q")
        self.assert_clean_exit(run)


def window_pixel(env, wid, x, y):
    """The (r, g, b) the X server shows at (x, y) of window wid (xwd's dump
    of a 24- or 32-bit TrueColor window)."""
    dump = subprocess.run(["xwd", "-silent", "-id", wid], env=env, capture_output=True,
                          check=True, timeout=10).stdout
    head = struct.unpack(">25I", dump[:100])
    header_size, byte_order, bits, line = head[0], head[7], head[11], head[12]
    masks, colours = head[14:17], head[19]
    if bits != 32:
        raise AssertionError("xwd gave %d bits per pixel" % bits)
    at = header_size + 12 * colours + y * line + 4 * x
    value = struct.unpack("<I" if byte_order == 0 else ">I", dump[at:at + 4])[0]
    return tuple((value & m) >> ((m & -m).bit_length() - 1) for m in masks)


class ShownFrameTest(WindowTest):
    """What the X server shows: a game that keeps up has its latest frame on
    the screen while it waits for the next, and so does a loading screen
    presented by hand (the renderer may defer a swap on a software
    rasterizer, but never through the pacer's wait or past video.present)."""
    fixed_step = False

    def test_the_latest_frame_is_on_screen_during_a_stall(self):
        game = self.start_game("""
            io.stdout:setvbuf("line")
            video.init(64, 64, "shown frame")
            local n = 0
            states.register("s", {
              update = function()
                n = n + 1
                if n == 30 then
                  print("stalling")
                  local c0 = os.clock()
                  while os.clock() - c0 < 3 do end
                end
                if n >= 31 then states.pop() end
                return true
              end,
              render = function()
                video.draw_fill_rect(0, rect(0, 0, 64, 64),
                                     n < 29 and rgba(1, 0, 0) or rgba(0, 0, 1))
                return true
              end,
            })
            states.push("s")
            function game_close() video.close() end
        """)
        wid = self.window_id("shown frame")
        game.wait_for("^stalling$")
        # Frame 29, the first blue one, was drawn before the stall.
        self.assertEqual(window_pixel(self.game_env(), wid, 32, 32), (0, 0, 255))
        self.assert_clean_exit(game.finish())

    def test_a_loading_screen_is_on_screen_while_it_loads(self):
        # video.present by hand, then long work before the next present.
        for fixed_step in ("0", "1"):
            with self.subTest(fixed_step=fixed_step):
                game = self.start_game("""
                    io.stdout:setvbuf("line")
                    video.init(64, 64, "loading frame")
                    for i = 1, 5 do
                      video.draw_fill_rect(0, rect(0, 0, 64, 64),
                                           i < 5 and rgba(1, 0, 0) or rgba(0, 0, 1))
                      video.present()
                    end
                    print("loading")
                    local c0 = os.clock()
                    while os.clock() - c0 < 3 do end
                    video.close()
                """, env={"TARNIX_FIXED_STEP": fixed_step})
                wid = self.window_id("loading frame")
                game.wait_for("^loading$")
                self.assertEqual(window_pixel(self.game_env(), wid, 32, 32), (0, 0, 255))
                run = game.finish()
                self.assertEqual(run.code, 0, run.stderr)
