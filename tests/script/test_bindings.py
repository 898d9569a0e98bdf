"""What every binding shares: argument errors that name their function,
numbers range-checked before they become integers, and handles that report
being stale after a free or a service restart, each run ending with a clean
memory report."""
import os
import re
import unittest

from tarnix_test import END_GAME, WindowTest, luajit, read_png, write_png
from test_font import fixture_files
from test_gui import style_files
from test_sound import NULL_AUDIO, tone


def printed_nan():
    """How a message shows the script's 0/0, a number printed by the
    interpreter: Lua 5.1 prints through the C library, which shows the sign
    bit that x86-64 gives 0/0; LuaJIT prints every NaN as "nan"."""
    return "nan" if luajit() else "-nan"


MODULES = ["video", "tex", "font", "time", "sound", "key", "char", "mouse", "touch", "states",
           "mml", "file", "log", "rand", "gui", "http", "particles", "mfx", "tilemap", "json", "pad"]

# One call with a wrong argument per script function, the count right where
# the function has one (a function without arguments gets one too many).
# Globals F, T, S and SRC are a font, a texture, a sound and a source.
WRONG_CALLS = {
    "video.native_resolution": "video.native_resolution(1)",
    "video.init": "video.init('x', 64, 'c')",
    "video.init_ex": "video.init_ex(64, 64, {}, 64, 'c', false)",
    "video.init_exr": "video.init_exr(64, 64, 64, 64, {}, false)",
    "video.close": "video.close(1)",
    "video.present": "video.present(1)",
    "video.screenshot": "video.screenshot({})",
    "video.set_window": "video.set_window('x', 64, false)",
    "video.window": "video.window(1)",
    "video.set_scale_mode": "video.set_scale_mode({})",
    "video.scale_mode": "video.scale_mode(1)",
    "video.draw_rect": "video.draw_rect(T, {}, vec2())",
    "video.draw_rect_centered": "video.draw_rect_centered(F, 0, vec2())",
    "video.draw_seg": "video.draw_seg(0, vec2(), 5)",
    "video.draw_text": "video.draw_text(T, 0, 'x', vec2())",
    # shares the messages of draw_text, bar the type errors
    "video.draw_text_centered": "video.draw_text_centered(F, 0, {}, vec2())",
    "video.draw_fill_rect": "video.draw_fill_rect(0, rect())",
    "video.draw_fill_circle": "video.draw_fill_circle(0, vec2(), 1)",
    "video.set_layer_blend": "video.set_layer_blend(0)",
    "video.set_layer_shader": "video.set_layer_shader(0)",
    "video.canvas": "video.canvas(64)",
    "video.set_target": "video.set_target()",
    "video.shader": "video.shader()",
    "video.shader_send": "video.shader_send(1, 'x')",
    "video.shader_free": "video.shader_free()",
    "video.draw_text_box": "video.draw_text_box(F, 0, 'x', 5)",
    "tex.load": "tex.load({})",
    "tex.size": "tex.size(F)",
    "tex.free": "tex.free(S)",
    "font.load": "font.load({})",
    "font.size": "font.size(T, 'x')",
    "font.rect": "font.rect(F, 'x', 5)",
    "font.free": "font.free(T)",
    "font.wrap": "font.wrap(F, 'x')",
    "time.ms": "time.ms(1)",
    "time.s": "time.s(1)",
    "time.dt": "time.dt(1)",
    "time.fps": "time.fps(1)",
    "time.real_dt": "time.real_dt(1)",
    "time.precise": "time.precise(1)",
    "sound.init": "sound.init(1)",
    "sound.close": "sound.close(1)",
    "sound.update": "sound.update(1)",
    "sound.load_sample": "sound.load_sample({})",
    "sound.load_stream": "sound.load_stream({})",
    "sound.free": "sound.free(SRC)",
    "sound.set_volume": "sound.set_volume(S, 'x')",
    "sound.volume": "sound.volume(1)",
    "sound.length": "sound.length(T)",
    "sound.play": "sound.play(SRC)",
    "sound.pause": "sound.pause(S)",
    "sound.resume": "sound.resume(S)",
    "sound.stop": "sound.stop(S)",
    "sound.set_src_volume": "sound.set_src_volume(SRC, {})",
    "sound.src_volume": "sound.src_volume(S)",
    "sound.set_pos": "sound.set_pos(SRC, 'x')",
    "sound.pos": "sound.pos(S)",
    "key.pressed": "key.pressed('x')",
    "key.down": "key.down({})",
    "key.up": "key.up(nil)",
    "char.pressed": "char.pressed({})",
    "char.down": "char.down(nil)",
    "char.up": "char.up(true)",
    "char.text": "char.text(1)",
    "pad.count": "pad.count(1)",
    "pad.name": "pad.name('x')",
    "pad.down": "pad.down({}, 'a')",
    "pad.pressed": "pad.pressed(true, 'a')",
    "pad.released": "pad.released(nil, 'a')",
    "pad.axis": "pad.axis('x', 'leftx')",
    "mouse.pressed": "mouse.pressed('x')",
    "mouse.down": "mouse.down({})",
    "mouse.up": "mouse.up(nil)",
    "mouse.pos": "mouse.pos(1)",
    "touch.count": "touch.count(1)",
    "touch.get": "touch.get('x')",
    "states.register": "states.register('a', 42)",
    "states.push": "states.push({})",
    "states.replace": "states.replace({})",
    "states.pop": "states.pop(1)",
    "states.time": "states.time({})",
    "mml.read": "mml.read({})",
    "mml.read_str": "mml.read_str({})",
    "mml.write": "mml.write('x', 'y')",
    "mml.write_str": "mml.write_str(5)",
    "file.exists": "file.exists({})",
    "file.read": "file.read({})",
    "file.write": "file.write('x', {})",
    "file.save_dir": "file.save_dir(1)",
    "log.info": "log.info({})",
    "log.warning": "log.warning({})",
    "log.error": "log.error({})",
    "rand.seed": "rand.seed('x')",
    "rand.int": "rand.int(1, {})",
    "rand.float": "rand.float(1, {})",
    # the value types, their operators and the global helpers
    "vec2": "vec2('x', 1)",
    "dot": "dot(vec2(), 5)",
    "length": "length(5)",
    "length_sq": "length_sq({x = 1})",
    "normalize": "normalize('x')",
    "rotate": "rotate(vec2(), {})",
    "vec2.__add": "vec2() + 1",
    "vec2.__sub": "vec2() - 1",
    "vec2.__mul": "2 * vec2()",
    "vec2.__div": "vec2() / {}",
    "vec2.__unm": "getmetatable(vec2()).__unm(5)",
    "vec2.__tostring": "getmetatable(vec2()).__tostring(5)",
    "rect": "rect(1, 'x')",
    "width": "width(5)",
    "height": "height({l = 1})",
    "rect_rect_collision": "rect_rect_collision(rect(), 5)",
    "rect_point_collision": "rect_point_collision(rect(), 5)",
    "rect_circle_collision": "rect_circle_collision(rect(), vec2(), 'x')",
    "rect_tri_collision": "rect_tri_collision(rect(), vec2(), vec2(), 5)",
    "rect_raycast": "rect_raycast(rect(), vec2(), 5)",
    "segment_intersect": "segment_intersect(vec2(), vec2(), vec2(), 5)",
    "rect.__tostring": "getmetatable(rect()).__tostring(5)",
    "rgba": "rgba(1, 1, 'x')",
    "hsva": "hsva(1, {}, 1)",
    "to_rgba": "to_rgba(5)",
    "to_hsva": "to_hsva('x')",
    "rgba.__add": "rgba(1, 1, 1) + 1",
    "rgba.__mul": "rgba(1, 1, 1) * {}",
    "hsva.__sub": "hsva(1, 1, 1) - 1",
    "hsva.__div": "hsva(1, 1, 1) / {}",
    "rgba.__tostring": "getmetatable(rgba(1, 1, 1)).__tostring(5)",
    "lerp": "lerp(1, 2, 'x')",
    "smoothstep": "smoothstep(1, 2, {})",
    "clamp": "clamp(1, 'x', 3)",
    "hash": "hash({})",
    "gui.default_style": "gui.default_style({})",
    "gui.init": "gui.init(5)",
    "gui.close": "gui.close(1)",
    "gui.label": "gui.label({}, 'x')",
    "gui.button": "gui.button(vec2(), {})",
    "gui.switch": "gui.switch(5, 'x')",
    "gui.slider": "gui.slider('x')",
    "gui.switch_state": "gui.switch_state({y = 1})",
    "gui.switch_set_state": "gui.switch_set_state(vec2())",
    "gui.slider_state": "gui.slider_state()",
    "gui.slider_set_state": "gui.slider_set_state(vec2(), {})",
    "gui.draw_label": "gui.draw_label(vec2(), 1, 'x', 5)",
    "gui.draw_button": "gui.draw_button(vec2(), {}, 'x', true)",
    "gui.draw_switch": "gui.draw_switch(vec2(), 1)",
    "gui.draw_slider": "gui.draw_slider(vec2(), 1, {})",
    "http.get": "http.get('u', 1)",
    "http.post": "http.post('u', {}, nil, print)",
    "http.put": "http.put('u', 'b', 'f')",
    "http.delete": "http.delete({}, print)",
    "http.set_max_body": "http.set_max_body()",
    "http.set_timeout": "http.set_timeout(1, 2)",
    "particles.init": "particles.init(1)",
    "particles.close": "particles.close(1)",
    "particles.spawn": "particles.spawn('a')",
    "particles.update": "particles.update(1, 2)",
    "particles.draw": "particles.draw(1)",
    "particles.set_camera": "particles.set_camera(vec2(), vec2())",
    "mfx.init": "mfx.init({})",
    "mfx.close": "mfx.close(1)",
    "mfx.update": "mfx.update(1)",
    "mfx.trigger": "mfx.trigger({})",
    "mfx.snd_volume": "mfx.snd_volume(1)",
    "mfx.snd_set_volume": "mfx.snd_set_volume('x')",
    "mfx.snd_play": "mfx.snd_play({})",
    "mfx.snd_ambient": "mfx.snd_ambient('beep.wav', {})",
    "mfx.set_camera": "mfx.set_camera(rect(), 5)",
    "tilemap.load": "tilemap.load({})",
    "tilemap.free": "tilemap.free(T)",
    "tilemap.camera": "tilemap.camera()",
    "tilemap.set_camera": "tilemap.set_camera(1)",
    "tilemap.objects": "tilemap.objects(1)",
    "tilemap.render": "tilemap.render(1, 2)",
    "tilemap.collide": "tilemap.collide(1, 2)",
    "tilemap.raycast": "tilemap.raycast(1, 2, 3)",
    "tilemap.collide_swept": "tilemap.collide_swept(1, 2, 3)",
    "tilemap.world2screen": "tilemap.world2screen(1, 2, 3)",
    "tilemap.screen2world": "tilemap.screen2world(1)",
    "tilemap.size": "tilemap.size()",
    "tilemap.get": "tilemap.get(1)",
    "tilemap.set": "tilemap.set(1, 2)",
    "tilemap.solid": "tilemap.solid(1)",
    "tilemap.set_solid": "tilemap.set_solid(1, 2)",
    "tilemap.oneway": "tilemap.oneway(1, 2)",
    "tilemap.set_oneway": "tilemap.set_oneway()",
    "json.encode": "json.encode()",
    "json.decode": "json.decode({})",
}

GLOBALS = ["vec2", "dot", "length", "length_sq", "normalize", "rotate", "rect", "width", "height",
           "rect_rect_collision", "rect_point_collision", "rect_circle_collision",
           "rect_tri_collision", "rect_raycast", "segment_intersect", "rgba", "hsva", "to_rgba",
           "to_hsva", "lerp", "smoothstep", "clamp", "hash"]

PRELUDE = """
video.init(64, 64, "bindings")
sound.init()
F = font.load("dejavu16.bft")
T = tex.load("dejavu16.png")
S = sound.load_sample("beep.wav")
SRC = sound.play(S)
gui.init(gui.default_style("gui/"))
mfx.init("fx.mml")
"""


def binding_files():
    return fixture_files("dejavu16") | {"beep.wav": tone(440, 0.5),
                                        "fx.mml": "(mfx _ (sounds _ (s beep.wav)))"} | style_files()


class NamedErrorsTest(WindowTest):
    def test_every_function_is_covered(self):
        names = ", ".join("'%s'" % m for m in MODULES)
        run = self.run_game("""
            for _, m in ipairs({%s}) do
              for k, v in pairs(_G[m]) do
                if type(v) == "function" then print(m .. "." .. k) end
              end
            end
            os.exit(0)
        """ % names)
        functions = set(run.stdout.split()) | set(GLOBALS)
        self.assertGreater(len(functions), 90)
        self.assertEqual(sorted(functions - set(WRONG_CALLS)), [])

    def test_argument_errors_name_their_function(self):
        # The functions that start a service run before it started.
        fresh = {name for name in WRONG_CALLS if name.endswith((".init", ".init_ex", ".init_exr"))}
        got = self.error_table([WRONG_CALLS[name] for name in fresh], env=NULL_AUDIO)
        got.update(self.error_table([call for name, call in WRONG_CALLS.items()
                                     if name not in fresh], PRELUDE, env=NULL_AUDIO,
                                    files=binding_files()))
        for name, call in WRONG_CALLS.items():
            with self.subTest(call=call):
                message = got[call]
                self.assertNotIn("'?'", message)
                self.assertRegex(message, r"(to|for) '?%s'?( |;|$|\))" % re.escape(name))

    def test_type_errors_keep_the_interpreters_shape(self):
        self.check_errors({
            "video.draw_rect(T, 'x', vec2())":
                "bad argument #2 to 'video.draw_rect' (number expected, got string)",
            "tex.size(F)": "bad argument #1 to 'tex.size' (texture handle expected, got userdata)",
            "states.register('a', 42)":
                "bad argument #2 to 'states.register' (table expected, got number)",
            "font.rect(F, 'x', {x = 1})":
                "bad argument #3 to 'font.rect' (number expected in field 'y', got nil)",
            # a function called by pcall itself keeps its name
            "error(select(2, pcall(tex.load, {})), 0)":
                "bad argument #1 to 'tex.load' (string expected, got table)",
        }, PRELUDE, env=NULL_AUDIO, files=binding_files())


class RangeChecksTest(WindowTest):
    def test_script_numbers_are_checked_before_they_become_integers(self):
        size = "bad argument #%d to 'video.%s' (integer 1-16384 expected, got %s)"
        nan = printed_nan()
        self.check_errors({
            "video.screenshot('x.png')": "video not initialized",
            "video.init(-1, 64, 'x')": size % (1, "init", "-1"),
            "video.init(0, 0, 'x')": size % (1, "init", "0"),
            "video.init(64, 0/0, 'x')": size % (2, "init", nan),
            "video.init(64, 1e300, 'x')": size % (2, "init", "1e+300"),
            "video.init_ex(64, 64, 0, 64, 'x', false)": size % (3, "init_ex", "0"),
            "video.init_exr(64, 64, 64, -1/0, 'x', false)": size % (4, "init_exr", "-inf"),
            "video.init(64.9, 64, 'x')": "ok",  # fractions are truncated
            "rawset(_G, 'F', font.load('dejavu16.bft'))": "ok",
            "rawset(_G, 'T', tex.load('dejavu16.png'))": "ok",
            "font.load('dejavu16.bft', 0/0)":
                "bad argument #2 to 'font.load' (finite scale above 0 expected, got %s)" % nan,
            "font.load('dejavu16.bft', 1/0)":
                "bad argument #2 to 'font.load' (finite scale above 0 expected, got inf)",
            "font.load('dejavu16.bft', -2, '')":
                "bad argument #2 to 'font.load' (finite scale above 0 expected, got -2)",
            "font.load('dejavu16.bft', 1e300)":
                "bad argument #2 to 'font.load' (finite scale above 0 expected, got 1e+300)",
            "font.rect(F, 'x', vec2(), 0)":
                "bad argument #4 to 'font.rect' (finite scale above 0 expected, got 0)",
            "video.draw_rect(T, 0/0, vec2())": "bad argument provided to video.draw_rect",
            "video.draw_rect(T, 1e300, vec2())": "bad argument provided to video.draw_rect",
            "video.draw_rect(T, 15.5, vec2())": "ok",
            "video.draw_rect_centered(T, -1e300, vec2())":
                "bad argument provided to video.draw_rect_centered",
            "video.draw_seg(0/0, vec2(), vec2())": "bad argument provided to video.draw_seg",
            "video.draw_text(F, 1/0, 'x', vec2())": "bad argument provided to video.draw_text",
            "video.draw_text_centered(F, 0, 'x', vec2(), 0/0)":
                "bad argument provided to video.draw_text",
            "key.pressed(0/0)": "bad key",
            "key.down(1e300)": "bad key",
            "char.pressed(1e300)": "bad char",
            "mouse.pressed(-1/0)": "bad mouse button",
            "touch.get(0/0)": "Trying to get non-existing touch",
            "rand.seed(0/0)":
                "bad argument #1 to 'rand.seed' (integer -2147483648-4294967295 expected, got %s)"
                % nan,
            "rand.int(1e300, 2)":
                "bad argument #1 to 'rand.int' (integer -2147483648-2147483647 expected, "
                "got 1e+300)",
            "hash('x', 1/0)":
                "bad argument #2 to 'hash' (integer -2147483648-4294967295 expected, got inf)",
            "rand.seed(4294967295)": "ok",
            "tex.free(T)": "ok",
            "font.free(F)": "ok",
            "(video.close())": "ok",
        }, files=fixture_files("dejavu16"))

    def test_states_refuse_bad_tables_and_lengths(self):
        bad_len = "states.transition_len must be a finite number of seconds >= 0, got "
        self.check_errors({
            "states.register('a', 42)":
                "bad argument #2 to 'states.register' (table expected, got number)",
            "states.push('a')": "No such state!: 'a'",  # the refused state was not registered
            "(function() states.transition_len = 0/0 end)()": bad_len + printed_nan(),
            "(function() states.transition_len = -1 end)()": bad_len + "-1",
            "(function() states.transition_len = 1/0 end)()": bad_len + "inf",
            "(function() states.transition_len = 1e300 end)()": bad_len + "1e+300",
            # the interpreter's number conversion: other values count as 0
            "(function() states.transition_len = '0.5' end)()": "ok",
            "assert(states.transition_len == 0.5)": "ok",
            "(function() states.transition_len = 'x' end)()": "ok",
            "assert(states.transition_len == 0)": "ok",
            "(function() states.transition_len = '-1' end)()": bad_len + "-1",
            "(function() states.transition_len = {} end)()": "ok",
            "(function() states.transition_len = 0.25 end)()": "ok",
            "assert(states.transition_len == 0.25)": "ok",
            "(function() states.other = 1 end)()": "ok",
            "assert(rawget(states, 'other') == 1)": "ok",
        })

    def test_sound_functions_need_the_service(self):
        table = {"sound.%s(%s)" % (name, args): "sound not initialized" for name, args in [
            ("close", ""), ("update", ""), ("load_sample", "'beep.wav'"),
            ("load_stream", "'x.ogg'"), ("free", "S"), ("set_volume", "S, 1"), ("volume", "S"),
            ("length", "S"), ("play", "S"), ("pause", "SRC"), ("resume", "SRC"), ("stop", "SRC"),
            ("set_src_volume", "SRC, 1"), ("src_volume", "SRC"), ("set_pos", "SRC, 0"),
            ("pos", "SRC")]}
        self.check_errors(table, """
            sound.init()
            S = sound.load_sample("beep.wav")
            SRC = sound.play(S)
            sound.free(S)
            sound.close()
        """, env=NULL_AUDIO, files={"beep.wav": tone(440, 0.5)})


class RestartTest(WindowTest):
    def run_clean(self, main, files, env=None):
        run = self.run_game(main + END_GAME, files, env=env)
        self.assertEqual(run.code, 0, run.stderr + run.log)
        self.assertIsNone(run.read("memory.txt"))
        self.assertNotIn("ERROR", run.log)
        return run

    def test_video_restart_makes_every_old_handle_stale(self):
        run = self.run_clean("""
            local function try(label, f, ...) print(label, select(2, pcall(f, ...))) end
            video.init(64, 64, "first")
            local F = font.load("dejavu16.bft")
            local T = tex.load("dot.png")
            video.close()
            try("closed tex", tex.size, T)
            try("closed font", font.size, F, "x")
            video.init(64, 64, "second")
            local U = tex.load("dot.png")     -- the slot T had
            local G = font.load("dejavu16.bft")
            try("tex", tex.size, T)
            try("font", font.size, F, "x")
            try("draw", video.draw_text, F, 0, "x", vec2())
            try("font free", font.free, F)
            try("tex free", tex.free, T)
            print("new", font.size(G, "x") > 0, tostring(tex.size(U)))
            font.free(G)
            tex.free(U)
            video.close()
            -- a third cycle with nothing left behind
            video.init(64, 64, "third")
            video.close()
        """, fixture_files("dejavu16") | {
            "dot.png": lambda p: write_png(p, 1, 1, lambda x, y: (255, 0, 0, 255))})
        self.assertEqual(run.stdout.splitlines(), [
            "closed tex\tinvalid texture handle passed to tex.size",
            "closed font\tinvalid font handle passed to font.size",
            "tex\tinvalid texture handle passed to tex.size",
            "font\tinvalid font handle passed to font.size",
            "draw\tinvalid font handle passed to video.draw_text",
            "font free\tinvalid font handle passed to font.free",
            "tex free\tinvalid texture handle passed to tex.free",
            "new\ttrue\tvec2(1, 1)",
        ])
        # The window's close released the font and its atlas.
        self.assertEqual(run.log.count("WARNING: Font using dejavu16.png still unfreed!"), 1)
        self.assertEqual(run.log.count("WARNING: Texture dot.png still unfreed!"), 1)
        self.assertNotIn("Texture dejavu16.png still unfreed", run.log)

    def test_each_texture_handle_is_freed_once(self):
        # The font and T share the atlas texture: a second free of T must not
        # take the font's reference, nor give its texture to the next load.
        run = self.run_clean("""
            video.init(64, 32, "double free")
            local F = font.load("dejavu16.bft")
            local T = tex.load("dejavu16.png")
            local A, B = tex.load("red.png"), tex.load("red.png")
            tex.free(T)
            print(select(2, pcall(tex.free, T)))
            tex.free(A)
            print(select(2, pcall(tex.size, A)))
            print(tostring(tex.size(B)))
            local R = tex.load("red.png")
            local W = tex.load("white.png")   -- would take the atlas's slot
            video.draw_text(F, 0, "HH", vec2(2, 2), rgba(1, 1, 1, 1))
            video.screenshot("shot.png")
            video.present()
            for _, t in ipairs({B, R, W}) do tex.free(t) end
            font.free(F)
            video.close()
        """, fixture_files("dejavu16") | {
            "red.png": lambda p: write_png(p, 2, 2, lambda x, y: (255, 0, 0, 255)),
            "white.png": lambda p: write_png(p, 64, 64, lambda x, y: (0, 0, 255, 255))})
        self.assertEqual(run.stdout.splitlines(), [
            "invalid texture handle passed to tex.free",
            "invalid texture handle passed to tex.size",
            "vec2(2, 2)",
        ])
        self.assertNotIn("WARNING", run.log)
        _, _, rows = read_png(run.path("shot.png"))
        colours = {px[:3] for row in rows for px in row}
        # the text, from the font's own atlas (grey levels at its edges)
        self.assertTrue(any(r == g == b > 200 for r, g, b in colours), colours)
        self.assertFalse(any(b > r for r, g, b in colours), colours)

    def test_sound_restart_makes_sound_and_source_handles_stale(self):
        run = self.run_clean("""
            local function try(label, f, ...) print(label, select(2, pcall(f, ...))) end
            sound.init()
            local S = sound.load_sample("beep.wav")
            local SRC = sound.play(S)
            local O = sound.load_stream("tune.ogg")
            local OSRC = sound.play(O)
            sound.close()  -- releases the live stream too
            try("closed", sound.volume, S)
            sound.init()
            local S2 = sound.load_sample("beep.wav")  -- the slot S had
            local SRC2 = sound.play(S2)
            try("sound", sound.volume, S)
            try("stream", sound.free, O)
            try("source", sound.pause, SRC)
            try("stream source", sound.stop, OSRC)
            print("new", sound.volume(S2), sound.src_volume(SRC2))
            sound.free(S2)
            try("freed", sound.length, S2)
            sound.stop(SRC2)  -- released with its sound: ignored, not stale
            sound.close()
            sound.init()
            sound.close()
        """, {"beep.wav": tone(440, 0.5), "tune.ogg": ogg_file}, env=NULL_AUDIO)
        self.assertEqual(run.stdout.splitlines(), [
            "closed\tsound not initialized",
            "sound\tinvalid sound handle passed to sound.volume",
            "stream\tinvalid sound handle passed to sound.free",
            "source\tinvalid source handle passed to sound.pause",
            "stream source\tinvalid source handle passed to sound.stop",
            "new\t1\t1",
            "freed\tinvalid sound handle passed to sound.length",
        ])


class ForgedHandleTest(WindowTest):
    def test_a_userdata_dressed_as_a_handle_is_refused(self):
        # newproxy makes an empty userdata; given a real handle's metatable it
        # must not be read as one (it is smaller than any handle).
        run = self.run_game("""
            video.init(64, 64, "forged")
            local F = font.load("dejavu16.bft")
            local T = tex.load("dejavu16.png")
            local W = coldet.init(16)
            local O = coldet.new_circle(W, vec2(0, 0), 4)
            local function forge(real)
              local fake = newproxy(true)
              debug.setmetatable(fake, getmetatable(real))
              return fake
            end
            local calls = {
              {tex.size, forge(T)},
              {tex.free, forge(T)},
              {font.size, forge(F), "x"},
              {video.draw_rect, forge(T), 0, vec2(0, 0)},
              {cdobj.set_pos, forge(O), vec2(1, 1)},
              {coldet.query_circle, forge(W), vec2(0, 0), 4},
              {coldet.close, forge(W)},
            }
            for _, c in ipairs(calls) do
              print(select(2, pcall(c[1], unpack(c, 2))))
            end
            coldet.close(W)
            tex.free(T)
            font.free(F)
            video.close()
        """ + END_GAME, fixture_files("dejavu16"))
        self.assertEqual(run.code, 0, run.stderr + run.log)
        self.assertEqual(run.stdout.splitlines(), [
            "bad argument #1 to 'tex.size' (texture handle expected, got userdata)",
            "bad argument #1 to 'tex.free' (texture handle expected, got userdata)",
            "bad argument #1 to 'font.size' (font handle expected, got userdata)",
            "bad argument #1 to 'video.draw_rect' (texture handle expected, got userdata)",
            "bad argument #1 to 'cdobj.set_pos' (object handle expected, got userdata)",
            "bad argument #1 to 'coldet.query_circle' (world handle expected, got userdata)",
            "bad argument #1 to 'coldet.close' (world handle expected, got userdata)",
        ])


def ogg_file(path):
    """A short Vorbis file made with oggenc from a WAV tone."""
    import subprocess
    wav = path + ".wav"
    with open(wav, "wb") as f:
        f.write(tone(440, 1.0))
    subprocess.run(["oggenc", "-Q", "-o", path, wav], check=True)
    os.remove(wav)


if __name__ == "__main__":
    unittest.main()
