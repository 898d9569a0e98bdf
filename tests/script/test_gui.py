"""The gui module in the real runtime: its messages, the default style made
by the build (build/data: gui.png from tools/make_gui_assets.py, nova.bft
baked by bftbake), pixels of every widget read back with video.screenshot,
and real mouse input sent with xdotool, checked frame by frame."""
import os
import re
import shutil
import unittest

from tarnix_test import END_GAME, TARNIX, WindowTest, read_png, screenshot_scene, write_png

DATA = os.path.join(os.path.dirname(TARNIX), "data")
STYLE_FILES = ("gui.png", "nova.bft", "nova.png")


def style_files(folder="gui/"):
    """The default style's files for a game folder."""
    return {folder + name: (lambda path, name=name: shutil.copy(os.path.join(DATA, name), path))
            for name in STYLE_FILES}


def solid(path):
    write_png(path, 4, 4, lambda x, y: (0, 0, 0, 255))


ATLAS = read_png(os.path.join(DATA, "gui.png"))[2]


def sprite(left, top, x, y):
    """The atlas pixel at (x, y) of the sprite at (left, top), over black."""
    r, g, b, a = ATLAS[top + y][left + x]
    return tuple(round(c * a / 255) for c in (r, g, b))


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha / 255 for u, o in zip(under, over))


UP, DOWN = (1, 1), (1, 26)  # button up / down, also switch off / on at rest
OFF_DOWN, ON_DOWN = (1, 139), (1, 164)

PRELUDE = """
io.stdout:setvbuf("line")
video.init(480, 320, "gui test")
style = gui.default_style("gui/")
"""


class GuiTestBase(WindowTest):
    def assert_near(self, got, expected, tolerance=2, what=""):
        for g, e in zip(got[:3], expected):
            self.assertLessEqual(abs(g - e), tolerance, "%s: %r != %r" % (what, got, expected))

    def scene(self, setup, render, files=None):
        """Runs a game that draws render every frame and takes a screenshot
        of frame 2; returns (output lines, screenshot rows)."""
        main = PRELUDE + setup + screenshot_scene(render) + """
            function game_close() if BLACK then tex.free(BLACK) end gui.close() video.close() end
        """
        run = self.run_game(main, {**style_files(), "black.png": solid, **(files or {})},
                            env=self.env)
        self.assertEqual(run.code, 0, run.stderr + run.log)
        self.assertNotIn("WARNING", run.log)
        self.assertIsNone(run.read("memory.txt"))
        return run.stdout.splitlines(), read_png(run.path("shot.png"))[2]


class GuiMessagesTest(GuiTestBase):
    def test_counts_positions_and_state(self):
        counts = {"default_style": 1, "init": 1, "close": 0, "label": 2, "button": 2,
                  "switch": 2, "slider": 1, "switch_state": 1, "switch_set_state": 2,
                  "slider_state": 1, "slider_set_state": 2}
        table = {}
        for name, count in counts.items():
            args = ", ".join(["P"] * (count + 1))
            table["gui.%s(%s)" % (name, args)] = (
                "wrong number of arguments provided to gui.%s; got %d, expected %d"
                % (name, count + 1, count))
        for name, extra in [("label", ", 'x'"), ("button", ", 'x'"), ("switch", ", 'x'"),
                            ("slider", ""), ("switch_state", ""), ("switch_set_state", ", true"),
                            ("slider_state", ""), ("slider_set_state", ", 1")]:
            table["gui.%s({x = 1}%s)" % (name, extra)] = "bad pos passed to gui.%s" % name
        table.update({
            "gui.draw_label(P, 1)":
                "wrong number of arguments provided to gui.draw_label; got 2, expected 3 or 4",
            "gui.draw_button(P, 1, 'x')":
                "wrong number of arguments provided to gui.draw_button; got 3, expected 4 or 5",
            "gui.draw_switch(P, 1, 'x', true, C, 1)":
                "wrong number of arguments provided to gui.draw_switch; got 6, expected 4 or 5",
            "gui.draw_slider(P)":
                "wrong number of arguments provided to gui.draw_slider; got 1, expected 3 or 4",
            "gui.draw_slider(5, 1, 0)": "bad pos passed to gui.draw_slider",
            "gui.draw_label(P, 1, 'x', {r = 1})": "bad colour passed to gui.draw_label",
            "gui.draw_button(P, 'big', 'x', true)":
                "bad argument #2 to 'gui.draw_button' (number expected, got string)",
            "gui.draw_slider(P, 1, 'x')":
                "bad argument #3 to 'gui.draw_slider' (number expected, got string)",
            "gui.label(P, {})": "bad argument #2 to 'gui.label' (string expected, got table)",
            "gui.slider_set_state(P, 'x')":
                "bad argument #2 to 'gui.slider_set_state' (number expected, got string)",
            # numbers are captions too; 0 is a true state
            "gui.button(P, 42)": "ok",
            "(function() gui.switch_set_state(P, 0) assert(gui.switch_state(P)) end)()": "ok",
            "(function() gui.switch_set_state(P, nil) assert(not gui.switch_state(P)) end)()":
                "ok",
            # a slider never drawn reads 0.5 (and takes its slot)
            "(function() assert(gui.slider_state(vec2(7, 7)) == 0.5) end)()": "ok",
            "gui.default_style(string.rep('a', 248))":
                "prefix too long passed to gui.default_style (248 characters, at most 247)",
            "gui.default_style({})":
                "bad argument #1 to 'gui.default_style' (string expected, got table)",
        })
        self.check_errors(table, PRELUDE + "gui.init(style) P = vec2(300, 300) C = rgba(1, 1, 1)",
                          files=style_files(), env=self.env)

    def test_style_tables(self):
        fields = ["texture", "font", "text_color", "first_layer", "second_layer", "text_layer",
                  "src_button_down", "src_button_up", "src_switch_on_up", "src_switch_on_down",
                  "src_switch_off_up", "src_switch_off_down", "src_slider", "src_slider_knob_up",
                  "src_slider_knob_down"]
        table = {}
        for field in fields[2:3] + fields[6:]:
            table["gui.init(without('%s'))" % field] = "bad guidesc passed to gui.init"
        # a missing handle or layer is a bad argument naming the field
        for field, expected in [("texture", "texture handle"), ("font", "font handle"),
                                ("first_layer", "integer 0-15"), ("second_layer", "integer 0-15"),
                                ("text_layer", "integer 0-15")]:
            table["gui.init(without('%s'))" % field] = (
                "bad argument #1 to 'gui.init' (%s expected in field '%s', got nil)"
                % (expected, field))
        table.update({
            "gui.init(5)": "bad guidesc passed to gui.init",
            "gui.init(with('text_color', {r = 1, g = 1, b = 1}))":
                "bad guidesc passed to gui.init",
            "gui.init(with('src_slider', {l = 1, t = 1, r = 5}))":
                "bad guidesc passed to gui.init",
            "gui.init(with('src_button_up', 'x'))": "bad guidesc passed to gui.init",
            "gui.init(with('texture', style.font))":
                "bad argument #1 to 'gui.init' (texture handle expected in field 'texture', "
                "got userdata)",
            "gui.init(with('font', 3))":
                "bad argument #1 to 'gui.init' (font handle expected in field 'font', got number)",
            "gui.init(with('first_layer', 'x'))":
                "bad argument #1 to 'gui.init' (integer 0-15 expected in field 'first_layer', "
                "got string)",
            "gui.init(with('text_layer', 16))":
                "bad argument #1 to 'gui.init' (integer 0-15 expected in field 'text_layer', "
                "got number)",
            "gui.init(with('texture', OLD))": "invalid texture handle passed to gui.init",
            # a failed init leaves the installed style and widget state alone
            "gui.switch_state(P)": "ok",
            "gui.button(P, 'x')": "ok",
        })
        prelude = PRELUDE + """
            function with(k, v)
              local t = {}
              for key, value in pairs(style) do t[key] = value end
              t[k] = v
              return t
            end
            function without(k) return with(k, nil) end
            OLD = tex.load("black.png")
            tex.free(OLD)
            P = vec2(300, 300)
            gui.init(style)
            gui.switch_set_state(P, true)
        """
        got = self.error_table(list(table) + ["print(gui.switch_state(P))"], prelude,
                               files={**style_files(), "black.png": solid}, env=self.env)
        for expr, message in table.items():
            with self.subTest(expr=expr):
                self.assertEqual(got[expr], message)

    def test_service_state(self):
        self.check_errors({
            "gui.button(P, 'x')": "gui not initialized",
            "gui.switch_state(P)": "gui not initialized",
            "gui.draw_label(P, 1, 'x')": "gui not initialized",
            "gui.default_style('gui/')": "video not initialized",
            "gui.close()": "ok",
        }, "P = vec2(10, 10)")
        self.check_errors({
            "gui.init(style)": "ok",
            "gui.slider(P)": "ok",
            "tex.free(style.texture)": "ok",
            "gui.slider(P) and nil": "invalid texture handle passed to gui.slider",
            "gui.close()": "ok",
            "gui.label(P, 'x')": "gui not initialized",
        }, PRELUDE + "P = vec2(10, 10)", files=style_files(), env=self.env)

    def test_default_style_table(self):
        run = self.run_game(PRELUDE + """
            local n = 0
            for k in pairs(style) do n = n + 1 end
            print("fields", n)
            local c = style.text_color
            print("colour", getmetatable(c) == getmetatable(rgba(0, 0, 0)), c.r, c.g, c.b, c.a)
            print("layers", style.first_layer, style.second_layer, style.text_layer)
            for _, k in ipairs({"src_button_up", "src_button_down", "src_switch_off_up",
                                "src_switch_on_up", "src_switch_off_down", "src_switch_on_down",
                                "src_slider", "src_slider_knob_up", "src_slider_knob_down"}) do
              local r = style[k]
              print(k, getmetatable(r) == getmetatable(rect()), r.l, r.t, r.r, r.b)
            end
            print("sizes", tex.size(style.texture), font.size(style.font, "Quit"))
            gui.close()
            video.close()
        """ + END_GAME, style_files())
        self.assert_clean_exit(run)
        out = run.stdout.splitlines()
        self.assertEqual(out[:3], ["fields\t15", "colour\ttrue\t1\t1\t1\t1", "layers\t1\t2\t3"])
        self.assertEqual(out[3:12], [
            "src_button_up\ttrue\t1\t1\t129\t25", "src_button_down\ttrue\t1\t26\t129\t50",
            "src_switch_off_up\ttrue\t1\t1\t129\t25", "src_switch_on_up\ttrue\t1\t26\t129\t50",
            "src_switch_off_down\ttrue\t1\t139\t129\t163",
            "src_switch_on_down\ttrue\t1\t164\t129\t188", "src_slider\ttrue\t1\t51\t197\t67",
            "src_slider_knob_up\ttrue\t1\t68\t33\t84", "src_slider_knob_down\ttrue\t34\t68\t66\t84"])
        sizes = out[12].split("\t")
        self.assertEqual(sizes[1], "vec2(256, 256)")
        self.assertLess(float(sizes[3]), 20)  # the caption font's line fits a 24-pixel button

    def test_prefix_is_put_before_the_names_verbatim(self):
        # An empty prefix: the files in the game folder, the font's atlas too.
        run = self.run_game('video.init(64, 64, "p") gui.default_style("") gui.close() '
                            'video.close()' + END_GAME, style_files(""), env=self.env)
        self.assert_clean_exit(run)
        # No separator is added.
        run = self.run_game('video.init(64, 64, "p") gui.default_style("gui")' + END_GAME,
                            style_files(), env=self.env)
        self.assertNotEqual(run.code, 0)
        self.assertIn("ERROR: Unable to open file guigui.png", run.log)

    def test_close_frees_what_the_default_style_loaded_once(self):
        run = self.run_game(PRELUDE + """
            gui.init(style)
            local mine = tex.load("black.png")
            local custom = {}
            for k, v in pairs(style) do custom[k] = v end
            custom.texture = mine
            gui.init(custom)        -- a custom style replaces the default one
            gui.close()             -- frees the default style's texture and font
            print(pcall(tex.size, style.texture))
            print(pcall(font.size, style.font, "x"))
            print("mine", tex.size(mine))
            gui.close()             -- nothing more
            -- a default style whose texture the script freed, the slot reused
            local again = gui.default_style("gui/")
            tex.free(again.texture)
            local other = tex.load("gui/gui.png")
            gui.close()
            print("other", tex.size(other))
            tex.free(other)
            tex.free(mine)
            video.close()
        """ + END_GAME, {**style_files(), "black.png": solid}, env=self.env)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), [
            "false\tinvalid texture handle passed to tex.size",
            "false\tinvalid font handle passed to font.size", "mine\tvec2(4, 4)", "other\tvec2(256, 256)"])

    def test_slot_limits(self):
        def run(count):
            return self.run_game(PRELUDE + """
                gui.init(style)
                for i = 1, %d do gui.button(vec2(i * 3, 300), "") end
                gui.close()
                video.close()
            """ % count + END_GAME, style_files(), env=self.env)

        warning = "WARNING: More than 75% of gui_state is being used"
        for count, warnings in [(99, 0), (100, 1), (131, 32)]:
            with self.subTest(count=count):
                result = run(count)
                self.assertEqual(result.code, 0, result.stderr)
                self.assertEqual(result.log.count(warning), warnings)
                self.assertNotIn("ERROR", result.log)
        result = run(132)
        self.assertNotEqual(result.code, 0)
        self.assertEqual(result.log.count(warning), 33)  # the 132nd allocation's too
        self.assertIn("ERROR: GUI hash map overflow", result.log)

    def test_widgets_gone_since_the_previous_frame_give_their_slots_back(self):
        # A button and a slider sliding in take a new slot every frame; the
        # switch stays put and keeps its state. The frame before last holds
        # 80 more widgets once, and they are given back too.
        run = self.run_game(PRELUDE + """
            gui.init(style)
            local frame = 0
            gui.switch_set_state(vec2(10, 10), true)
            states.register("menu", {
              update = function() return true end,
              render = function()
                frame = frame + 1
                gui.button(vec2(frame * 0.5, 100), "b")
                gui.slider(vec2(20, 150 + frame * 0.25))
                assert(gui.switch(vec2(10, 10), "s"))
                if frame == 100 then
                  for i = 1, 80 do gui.label(vec2(i, i), "") gui.button(vec2(i, 200), "") end
                end
                if frame == 400 then states.pop() end
                return true
              end,
            })
            states.push("menu")
            function game_close() print("frames", frame) gui.close() video.close() end
        """, style_files(), env=self.env)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), ["frames\t400"])



class GuiPixelsTest(GuiTestBase):
    def test_default_look_layers_and_captions(self):
        _, rows = self.scene("""
            BLACK = tex.load("black.png")
            gui.init(style)
            gui.switch_set_state(vec2(20, 140), true)
        """, """
            gui.button(vec2(20, 20), "")
            gui.switch(vec2(20, 100), "")
            gui.switch(vec2(20, 140), "")
            gui.slider(vec2(200, 20))
            -- a cover between the sprites' layer and the captions' layer
            gui.button(vec2(200, 60), "MMMM")
            video.draw_rect(BLACK, 2, rect(200, 60, 328, 84))
        """)
        for what, (left, top), (x0, y0), w, h in [
                ("button", UP, (20, 20), 128, 24), ("switch off", UP, (20, 100), 128, 24),
                ("switch on", DOWN, (20, 140), 128, 24), ("track", (1, 51), (200, 20), 80, 16),
                ("knob", (1, 68), (282, 20), 32, 16)]:
            with self.subTest(what=what):
                for y in range(h):
                    for x in range(w):
                        self.assert_near(rows[y0 + y][x0 + x], sprite(left, top, x, y), 1,
                                         "%s at %d,%d" % (what, x, y))
        covered = [rows[y][x][:3] for y in range(60, 84) for x in range(200, 328)]
        lit = [p for p in covered if p != (0, 0, 0)]
        self.assertGreater(len(lit), 40)  # the caption, over the cover
        self.assertTrue(all(r == g == b for r, g, b in lit))  # white text only, no sprite

    def test_first_layer_moves_the_up_sprites(self):
        _, rows = self.scene("""
            BLACK = tex.load("black.png")
            style.first_layer = 5
            gui.init(style)
        """, """
            gui.button(vec2(20, 20), "")
            video.draw_rect(BLACK, 4, rect(20, 20, 148, 44))
            gui.button(vec2(20, 60), "")
            video.draw_rect(BLACK, 6, rect(20, 60, 148, 84))
        """)
        self.assert_near(rows[32][25], sprite(*UP, 5, 12), 1, "over layer 4")
        self.assertEqual(rows[72][25][:3], (0, 0, 0))

    def test_stateless_centring_scaling_and_tints(self):
        out, rows = self.scene("""
            gui.init(style)
            gui.slider_set_state(vec2(20, 280), 1.5)
        """, """
            gui.draw_button(vec2(200, 60), 2, "", false)
            gui.draw_button(vec2(400, 60), 1, "", true)
            gui.draw_switch(vec2(400, 120), 1, "", true, rgba(1, 0, 0))
            gui.draw_slider(vec2(200, 160), 1, 0)
            gui.draw_slider(vec2(200, 200), 1, 1)
            gui.draw_label(vec2(200, 240), 2, "MMM")
            local v = gui.slider(vec2(20, 280))
            if v ~= 1.5 then error(v) end
        """)
        row, col = rows[60], [r[200] for r in rows]
        lit = [x for x in range(0, 334) if row[x][:3] != (0, 0, 0)]
        self.assertEqual((lit[0], lit[-1] + 1), (200 - 128, 200 + 128))
        lit = [y for y in range(0, 130) if col[y][:3] != (0, 0, 0)]
        self.assertEqual((lit[0], lit[-1] + 1), (60 - 24, 60 + 24))
        self.assert_near(rows[60][400], sprite(*DOWN, 64, 12), what="pressed")
        red = rows[120][400]
        self.assertGreater(red[0], 40)
        self.assertEqual(red[1:3], (0, 0))

        def knob(y, left=0, right=480):
            light = [x for x in range(left, right) if rows[y][x][0] > 140]
            return light[0], light[-1] + 1

        # the knob's light face, inside its one-pixel rim
        self.assertEqual(knob(160), (103, 133))  # value 0: 102-134, the track's left end
        self.assertEqual(knob(200), (267, 297))  # value 1: 266-298, its right end
        self.assertEqual(knob(288), (267, 297))  # 1.5 set by script: beyond the track's end
        text = [x for x in range(480) for y in range(225, 256) if rows[y][x][:3] != (0, 0, 0)]
        self.assertLessEqual(abs((min(text) + max(text) + 1) / 2 - 200), 1)


    def test_the_docs_picture_is_what_the_default_style_draws(self):
        # The first example of the reference page draws every widget in every
        # state; docs/images/gui-default.png is its screenshot.
        docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
        with open(os.path.join(docs, "reference", "gui.md"), encoding="utf-8") as f:
            example = re.search(r"^```lua\n(.*?)^```", f.read(), re.M | re.S).group(1)
        run = self.run_game(example, style_files(), env=self.env)
        self.assert_clean_exit(run)
        width, height, got = read_png(run.path("gui-default.png"))
        _, _, kept = read_png(os.path.join(docs, "images", "gui-default.png"))
        self.assertEqual((width, height), (440, 200))
        worst = max(abs(a - b) for row_a, row_b in zip(got, kept)
                    for pa, pb in zip(row_a, row_b) for a, b in zip(pa[:3], pb[:3]))
        self.assertLessEqual(worst, 2, "regenerate docs/images/gui-default.png")


# The live game: a button, a wide switch and a slider, with a line per frame.
LIVE = PRELUDE + """
%s
gui.init(style)
local B, S, L = vec2(100, 100), vec2(100, 160), vec2(100, 220)
local f, n_in, n_out, full = 0, 0, 0, false
local shots = {}
for _, n in ipairs({1, 12, 13}) do shots["in" .. n] = true end
for _, n in ipairs({1, 31, 32}) do shots["out" .. n] = true end
states.register("live", {
  update = function() f = f + 1 return true end,
  render = function()
    local m = mouse.pos()
    local hot = m.x >= B.x and m.x <= B.x + 128 and m.y >= B.y and m.y <= B.y + 24
    if hot then n_in, n_out = n_in + 1, 0 else n_in, n_out = 0, n_out + 1 end
    if n_in == 13 then full = true end
    local name = hot and "in" .. n_in or full and "out" .. n_out
    if name and shots[name] then video.screenshot(name .. ".png") shots[name] = nil end
    local clicked = gui.button(B, "Go")
    %s
    local sw = gui.switch(S, "Sound")
    local v = gui.slider(L)
    print(string.format("f=%%d in=%%d out=%%d down=%%s clicked=%%s switch=%%s slider=%%.4f",
                        f, n_in, n_out, tostring(mouse.down(mouse.primary)), tostring(clicked),
                        tostring(sw), v))
    return true
  end,
})
states.push("live")
"""


def parse(line):
    return dict(part.split("=", 1) for part in line.split())


class GuiMouseTest(GuiTestBase):
    def start(self, style="", extra=""):
        game = self.start_game(LIVE % (style, extra), style_files(), env=self.env)
        game.wait_for(r"^f=2 ")
        self.wid = self.window_id("gui test")
        self.move(10, 10)
        return game

    def move(self, x, y):
        self.xdotool("mousemove", "--window", self.wid, x, y)

    def frames(self, game):
        return [parse(l) for l in list(game.lines) if l.startswith("f=")]

    def settle(self, game, frames=3):
        last = int(self.frames(game)[-1]["f"])
        game.wait_for(r"^f=%d " % (last + frames))

    def click(self, game, x, y):
        self.move(x, y)
        self.settle(game)
        self.xdotool("mousedown", 1)
        self.settle(game)
        self.xdotool("mouseup", 1)
        self.settle(game)

    def pixel(self, game, name, x=105, y=112):
        return read_png(os.path.join(game.folder, name + ".png"))[2][y][x]

    def test_button_fades_in_and_out_and_clicks_once(self):
        game = self.start()
        self.settle(game)
        self.move(160, 112)
        game.wait_for(r" in=20 ")
        self.xdotool("mousedown", 1)
        self.settle(game)
        self.xdotool("mouseup", 1)
        self.move(10, 10)
        game.wait_for(r" out=40 ")
        up, down = sprite(*UP, 5, 12), sprite(*DOWN, 5, 12)
        # alpha = fade x 255, truncated: 0.08 -> 20, 0.96 -> 244, 1 -> the down sprite alone;
        # fading out at 2 per second: 0.968 -> 246, 0.008 -> 2, then the up sprite alone.
        for name, alpha in [("in1", 20), ("in12", 244), ("in13", 255), ("out1", 246),
                            ("out31", 2), ("out32", 0)]:
            with self.subTest(shot=name):
                self.assert_near(self.pixel(game, name), blend(up, down, alpha), what=name)
        clicks = [f for f in self.frames(game) if f["clicked"] == "true"]
        self.assertEqual(len(clicks), 1)
        self.assertEqual(clicks[0]["down"], "true")
        self.assertNotEqual(clicks[0]["in"], "0")

    def test_two_buttons_at_one_position_share_a_fade(self):
        game = self.start(extra='gui.button(B, "Go")')
        self.settle(game)
        self.move(160, 112)
        game.wait_for(r" in=8 ")
        up, down = sprite(*UP, 5, 12), sprite(*DOWN, 5, 12)
        # Two calls a frame: the first draws the down sprite at 0.08 (alpha 20), the
        # second over it at 0.16 (alpha 40).
        self.assert_near(self.pixel(game, "in1"), blend(blend(up, down, 20), down, 40),
                         what="in1")

    def test_wide_switch_toggles_on_its_sprite_only(self):
        game = self.start()
        self.click(game, 150, 170)   # on the sprite
        self.assertEqual(self.frames(game)[-1]["switch"], "true")
        self.click(game, 240, 170)   # right of it: a wide switch's caption lies inside it
        self.assertEqual(self.frames(game)[-1]["switch"], "true")
        self.click(game, 228, 184)   # the bottom-right corner counts
        self.assertEqual(self.frames(game)[-1]["switch"], "false")
        toggles = [f for f in self.frames(game) if f["down"] == "true"]
        self.assertEqual(len(toggles), 3)

    def test_narrow_switch_toggles_on_its_caption(self):
        narrow = """
            for _, k in ipairs({"src_switch_on_up", "src_switch_on_down", "src_switch_off_up",
                                "src_switch_off_down"}) do
              local r = style[k]
              style[k] = rect(r.l, r.t, r.l + 64, r.b)
            end
        """
        game = self.start(style=narrow)
        self.click(game, 190, 170)   # beyond the 64-pixel sprite, on the caption "Sound"
        self.assertEqual(self.frames(game)[-1]["switch"], "true")
        self.click(game, 130, 170)   # the sprite
        self.assertEqual(self.frames(game)[-1]["switch"], "false")

    def test_slider_drags_to_both_ends(self):
        game = self.start()
        self.move(198, 228)
        self.settle(game)
        self.xdotool("mousedown", 1)
        self.settle(game)
        self.assertEqual(self.frames(game)[-1]["slider"], "0.5000")
        self.move(100, 228)
        self.settle(game)
        self.assertEqual(self.frames(game)[-1]["slider"], "0.0000")
        self.move(296, 228)
        self.settle(game)
        self.assertEqual(self.frames(game)[-1]["slider"], "1.0000")
        self.move(340, 228)          # off the track: the value stays
        self.settle(game)
        self.assertEqual(self.frames(game)[-1]["slider"], "1.0000")
        self.xdotool("mouseup", 1)
        self.move(149, 228)          # hovering alone moves nothing
        self.settle(game)
        self.assertEqual(self.frames(game)[-1]["slider"], "1.0000")


if __name__ == "__main__":
    unittest.main()
