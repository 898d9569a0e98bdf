"""The debug overlay: the panel drawn over the game in the window's corner,
turned on by --overlay or by a real F1 press, read back from screenshots."""
import os

from tarnix_test import WindowTest, read_png

# A 640x480 window showing a 320x240 virtual screen filled with one colour.
# Every frame prints "f=N"; frame SHOT_FRAME saves shot.png. When the file
# "shoot" appears, the frame saves shot-K.png (K counting from 1) and prints
# "shot K"; "quit" ends the game. SETUP runs once after the window opens.
GAME = """
io.stdout:setvbuf("line")
video.init_ex(640, 480, 320, 240, "overlay test", false)
function game_close() video.close() end
SETUP
local frame, shots = 0, 0
states.register("s", {
  update = function()
    frame = frame + 1
    print("f=" .. frame)
    if os.remove("shoot") then
      shots = shots + 1
      video.screenshot("shot-" .. shots .. ".png")
      print("shot " .. shots)
    end
    if frame == SHOT_FRAME then video.screenshot("shot.png") end
    if frame == LAST_FRAME or os.remove("quit") then states.pop() end
    return true
  end,
  render = function()
    video.draw_fill_rect(0, rect(0, 0, 320, 240), rgba(0.2, 0.4, 1.0))
    return true
  end,
})
states.push("s")
"""

BACKGROUND = (51, 102, 255)
# Drawable pixels: one on the panel's background near its corner (no text
# there), one far from the panel.
PANEL_PIXEL = (10, 10)
FAR_PIXEL = (600, 440)
# The panel's area: its text and its graph lie within.
PANEL_AREA = (8, 8, 250, 160)
# The graph's bars are opaque: green, amber or red by the frame's length.
BAR_COLOURS = {(64, 208, 64), (224, 192, 48), (255, 64, 64)}


def game(setup="", shot_frame=-1, last_frame=-1):
    return (GAME.replace("SETUP", setup).replace("SHOT_FRAME", str(shot_frame))
            .replace("LAST_FRAME", str(last_frame)))


def pixel(rows, xy):
    return rows[xy[1]][xy[0]][:3]


def assert_panel(test, rows, shown):
    """The panel shows, or not: its corner darker than the background, white
    text and graph bars within its area."""
    test.assertEqual(pixel(rows, FAR_PIXEL), BACKGROUND)
    left, top, right, bottom = PANEL_AREA
    area = {rows[y][x][:3] for y in range(top, bottom) for x in range(left, right)}
    if not shown:
        test.assertEqual(area, {BACKGROUND})
        return
    corner = pixel(rows, PANEL_PIXEL)
    test.assertTrue(all(c < 80 for c in corner), corner)
    test.assertTrue(any(min(p) > 200 for p in area), "no text in the panel")
    test.assertTrue(area & BAR_COLOURS, "no graph bars")


class OverlayTest(WindowTest):
    def shot(self, args=(), setup=""):
        run = self.run_game(game(setup, shot_frame=30, last_frame=31), args=args)
        self.assert_clean_exit(run)
        return read_png(run.path("shot.png"))

    def test_overlay_option_shows_the_panel_over_any_layer_state(self):
        # The game's blend modes and shaders do not reach the panel: it looks
        # the same over the same background. (The game's opaque background
        # looks the same drawn with "replace".)
        layers_set = """
            local glow = video.shader("vec4 effect(vec4 c, sampler2D t, vec2 uv) "
                                      .. "{ return vec4(1.0, 0.0, 1.0, 1.0); }")
            video.set_layer_blend(0, "replace")
            for layer = 1, 15 do
              video.set_layer_blend(layer, "add")
              video.set_layer_shader(layer, glow)
            end
            local game_close_plain = game_close
            function game_close() video.shader_free(glow) game_close_plain() end
        """
        width, height, plain = self.shot(["--overlay"])
        self.assertEqual((width, height), (640, 480))
        assert_panel(self, plain, True)
        _, _, over_layers = self.shot(["--overlay"], layers_set)
        assert_panel(self, over_layers, True)
        self.assertEqual(pixel(over_layers, PANEL_PIXEL), pixel(plain, PANEL_PIXEL))

    def test_no_panel_without_the_option(self):
        _, _, rows = self.shot()
        assert_panel(self, rows, False)


class OverlayKeyTest(WindowTest):
    # Real key presses meet the frames in real time.
    fixed_step = False

    def test_f1_turns_the_panel_on_and_off(self):
        live = self.start_game(game())
        live.wait_for(r"^f=1$")
        wid = self.window_id("overlay test")
        self.xdotool("windowfocus", wid)
        shots = []
        for press in (False, True, True):
            if press:
                self.xdotool("key", "F1")
            # Some frames go by (the graph fills) before the screenshot.
            for _ in range(10):
                live.wait_for(r"^f=", since=len(live.lines))
            open(os.path.join(live.folder, "shoot"), "w").close()
            shots.append(os.path.join(live.folder, "shot-%d.png" % (len(shots) + 1)))
            live.wait_for(r"^shot %d$" % len(shots))
            # Written by the present of that frame, before the next one.
            live.wait_for(r"^f=", since=len(live.lines))
        open(os.path.join(live.folder, "quit"), "w").close()
        run = live.finish()
        self.assert_clean_exit(run)
        for path, shown in zip(shots, (False, True, False)):
            with self.subTest(shot=os.path.basename(path)):
                _, _, rows = read_png(path)
                assert_panel(self, rows, shown)
