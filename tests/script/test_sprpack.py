"""sprpack, the sprite packer: folders of PNG files and Aseprite exports
packed into an atlas and a description that the real runtime loads and draws
pixel for pixel like the inputs; padding that keeps linear filtering from
bleeding; bad inputs that end with a message and leave nothing written."""
import json
import os
import struct
import subprocess
import tempfile
import unittest
import zlib

from tarnix_test import WindowTest, read_png, screenshot_scene, write_png

SPRPACK = os.path.join(os.path.dirname(os.environ.get("TARNIX", os.path.join(os.getcwd(),
                                                                              "tarnix"))),
                       "sprpack")


def pattern(seed):
    """An opaque pixel function that differs per seed and per pixel."""
    return lambda x, y: ((seed * 70 + x * 13) % 256, (seed * 40 + y * 29) % 256,
                         (x * y + seed * 90) % 256, 255)


def solid(rgb):
    return lambda x, y: rgb + (255,)


def big_solid_png(path, width, height, rgb):
    """A large one-colour PNG, written without a call per pixel."""
    row = b"\x00" + bytes(rgb + (255,)) * width

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def sprpack(*args, cwd):
    return subprocess.run([SPRPACK, *args], cwd=cwd, capture_output=True, text=True, timeout=60)


class SprpackTest(WindowTest):
    def pack_game(self, images, args, extra=None):
        """A game folder holding art/NAME.png for each {name: (w, h, pixel)}
        (and the files of extra), packed with sprpack ARGS; returns (folder,
        sprpack's run)."""
        files = {"art/%s.png" % name: (lambda path, w=w, h=h, p=p: write_png(path, w, h, p))
                 for name, (w, h, p) in images.items()}
        files.update(extra or {})
        folder = self.make_game("", files)
        os.makedirs(os.path.join(folder, "gfx"), exist_ok=True)
        return folder, sprpack(*args, cwd=folder)

    def draw(self, folder, render, size=(320, 240)):
        with open(os.path.join(folder, "mirel_scripts", "main.lua"), "w") as f:
            f.write(f"""
                video.init({size[0]}, {size[1]}, "packed")
                sprsheet.init("gfx/sprites.mml")
                {screenshot_scene(render)}
                function game_close() sprsheet.close() video.close() end
            """)
        run = self.run_in(folder)
        self.assert_clean_exit(run)
        return run, read_png(run.path("shot.png"))[2]

    def assert_region(self, rows, left, top, width, height, pixel, label):
        for y in range(height):
            for x in range(width):
                if rows[top + y][left + x] != pixel(x, y):
                    self.fail("%s: pixel %d,%d is %s, the input's %s" % (
                        label, x, y, rows[top + y][left + x], pixel(x, y)))

    def test_folder_packs_into_an_atlas_drawn_like_its_inputs(self):
        images = {"player": (20, 12, pattern(1)), "coin": (7, 9, pattern(2)),
                  "door": (33, 40, pattern(3))}
        for i in range(5):
            images["walk_%d" % i] = (16, 18, pattern(10 + i))
        folder, run = self.pack_game(images, ["-o", "gfx/sprites", "--scale", "3",
                                              "--preload", "player,walk", "art"])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(folder, "gfx", "sprites.mml")) as f:
            desc = f.read()
        self.assertIn("( scale 3 )", desc)
        self.assertIn("( preload player,walk )", desc)
        self.assertIn("( prefix gfx/ )", desc)
        width, height, _ = read_png(os.path.join(folder, "gfx", "sprites.png"))
        self.assertEqual((width & (width - 1), height & (height - 1)), (0, 0))

        # Drawn by name at their own size (the scale applies by handle only).
        places = {"player": (4, 4), "coin": (40, 4), "door": (60, 4)}
        render = "".join('sprsheet.draw("%s", 0, vec2(%d, %d))\n' % (n, x, y)
                         for n, (x, y) in places.items())
        render += "".join('sprsheet.draw_anim("walk", %d, 0, rect(%d, 100, %d, 118))\n'
                          % (i, 4 + 20 * i, 20 + 20 * i) for i in range(5))
        render += "print(sprsheet.anim_frames('walk'))"
        run, rows = self.draw(folder, render)
        self.assertEqual(run.stdout.split()[0], "5")
        self.assertIn("Loading texture from file gfx/sprites.png", run.log)
        for name, (x, y) in places.items():
            w, h, p = images[name]
            self.assert_region(rows, x, y, w, h, p, name)
        for i in range(5):
            self.assert_region(rows, 4 + 20 * i, 100, 16, 18, pattern(10 + i), "walk %d" % i)

    def test_padding_repeats_the_border_so_scaled_sprites_do_not_bleed(self):
        # A red sprite among green ones, drawn 8 times larger with linear
        # filtering: with the default padding its edges stay red.
        images = {"red": (8, 8, solid((255, 0, 0)))}
        for i in range(12):
            images["green%d" % i] = (8, 8, solid((0, 255, 0)))
        images["flash_0"] = (8, 8, solid((255, 0, 0)))
        images["flash_1"] = (8, 8, solid((0, 0, 255)))
        render = ('sprsheet.draw("red", 0, rect(10, 10, 74, 74))\n'
                  'sprsheet.draw_anim("flash", 0, 0, rect(100, 10, 164, 74))')
        edges = []
        for padding in ("1", "0"):
            folder, run = self.pack_game(images, ["-o", "gfx/sprites", "--padding", padding,
                                                  "art"])
            self.assertEqual(run.returncode, 0, run.stderr)
            _, rows = self.draw(folder, render)
            red = {rows[y][x][:3] for y in range(10, 74) for x in range(10, 74)}
            # the animation's outer edges (the frames of one animation touch)
            flash = {rows[y][x][:3] for y in range(10, 74) for x in (100, 101)}
            edges.append((red, flash))
        self.assertEqual(edges[0], ({(255, 0, 0)}, {(255, 0, 0)}))
        self.assertNotEqual(edges[1][0], {(255, 0, 0)})  # without padding it bleeds

    def test_more_than_one_page(self):
        # 1000 x 1000 each: four fill a 2048 page, the fifth goes to a second.
        colours = [(250, 0, 0), (0, 250, 0), (0, 0, 250), (250, 250, 0), (0, 250, 250)]
        files = {"art/big%d.png" % i: (lambda path, c=c: big_solid_png(path, 1000, 1000, c))
                 for i, c in enumerate(colours)}
        folder, run = self.pack_game({}, ["-o", "gfx/sprites", "art"], files)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "gfx"))),
                         ["sprites.mml", "sprites_1.png", "sprites_2.png"])
        self.assertIn("on 2 pages 2048x2048 1024x1024", run.stdout)
        render = "".join('sprsheet.draw("big%d", 0, rect(%d, 10, %d, 50))\n'
                         % (i, 10 + 50 * i, 50 + 50 * i) for i in range(5))
        run, rows = self.draw(folder, render)
        for i, c in enumerate(colours):
            self.assertEqual(rows[30][30 + 50 * i][:3], c)
        self.assertIn("Loading texture from file gfx/sprites_2.png", run.log)

    def aseprite_sheet(self, folder, form):
        """A 64 x 16 sheet of four 16 x 16 frames (the last one trimmed to
        8 x 8 at 4,4) and its JSON in the hash or array form."""
        colours = [(200, 30, 30), (30, 200, 30), (30, 30, 200), (200, 200, 30)]

        def sheet(x, y):
            if x >= 48:  # the trimmed frame: 8 x 8 at 48,0
                return colours[3] + (255,) if x < 56 and y < 8 else (0, 0, 0, 0)
            return colours[x // 16] + (255,)
        write_png(os.path.join(folder, "art", "hero.png"), 64, 16, sheet)
        frames = []
        for i in range(4):
            trimmed = i == 3
            frames.append(("hero %d.aseprite" % i, {
                "frame": {"x": 16 * i, "y": 0, "w": 8 if trimmed else 16, "h": 8 if trimmed else 16},
                "rotated": False, "trimmed": trimmed,
                "spriteSourceSize": {"x": 4 if trimmed else 0, "y": 4 if trimmed else 0,
                                     "w": 8 if trimmed else 16, "h": 8 if trimmed else 16},
                "sourceSize": {"w": 16, "h": 16}, "duration": 100}))
        meta = {"app": "http://www.aseprite.org/", "version": "1.3", "image": "hero.png",
                "format": "RGBA8888", "size": {"w": 64, "h": 16}, "scale": "1",
                "frameTags": [{"name": "run", "from": 0, "to": 2, "direction": "forward"}]}
        if form == "hash":
            data = {"frames": dict(frames), "meta": meta}
        else:
            data = {"frames": [dict(f, filename=n) for n, f in frames], "meta": meta}
        with open(os.path.join(folder, "art", "hero.json"), "w") as f:
            json.dump(data, f, indent=1)
        return colours

    def test_aseprite_exports_import_in_both_forms(self):
        for form in ("hash", "array"):
            with self.subTest(form=form):
                folder = self.make_game("", {"art/.keep": "", "gfx/.keep": ""})
                colours = self.aseprite_sheet(folder, form)
                run = sprpack("-o", "gfx/sprites", "--aseprite", "art/hero.json", cwd=folder)
                self.assertEqual(run.returncode, 0, run.stderr)
                render = "".join('sprsheet.draw_anim("run", %d, 0, vec2(%d, 10))\n' % (i, 10 + 20 * i)
                                 for i in range(3))
                render += 'sprsheet.draw("hero 3", 0, vec2(100, 10))\n'
                render += "print(sprsheet.anim_frames('run'))"
                run, rows = self.draw(folder, render)
                self.assertEqual(run.stdout.split()[0], "3")
                for i in range(3):
                    self.assert_region(rows, 10 + 20 * i, 10, 16, 16,
                                       solid(colours[i]), "run %d" % i)
                # trimmed: put back at 4,4 of its 16 x 16 frame
                self.assert_region(rows, 100, 10, 16, 16,
                                   lambda x, y: colours[3] + (255,) if 4 <= x < 12 and 4 <= y < 12
                                   else (0, 0, 0, 255), "hero 3")

    def test_bad_inputs_end_with_a_message_and_write_nothing(self):
        def text_file(path):
            with open(path, "w") as f:
                f.write("not an image")
        cases = [
            ({"art/fake.png": text_file}, ["art"], "art/fake.png: not a PNG file"),
            ({"art/notes.txt": text_file}, ["art/notes.txt"], "art/notes.txt: not a PNG file"),
            ({"art/walk_0.png": lambda p: write_png(p, 16, 16, pattern(1)),
              "art/walk_1.png": lambda p: write_png(p, 16, 17, pattern(2))}, ["art"],
             "animation walk: art/walk_1.png is 16x17, frame 0 is 16x16"),
            ({"art/walk_0.png": lambda p: write_png(p, 16, 16, pattern(1)),
              "art/walk_2.png": lambda p: write_png(p, 16, 16, pattern(2))}, ["art"],
             "animation walk: frames must be numbered 0 to 1, walk_1.png is missing"),
            ({"art/sky.png": lambda p: write_png(p, 2100, 4, pattern(1)),
              "art/ok.png": lambda p: write_png(p, 4, 4, pattern(1))}, ["art"],
             "art/sky.png: sky needs 2102x6 pixels with its padding, more than the 2048x2048 page"),
            ({"art/ok.png": lambda p: write_png(p, 4, 4, pattern(1))},
             ["art", "--preload", "ok,nobody"], "--preload names nobody"),
            ({"art/ok.png": lambda p: write_png(p, 4, 4, pattern(1))}, ["missing"],
             "missing: no such file or folder"),
            ({"art/hero.json": "{\"frames\": {}}"}, ["--aseprite", "art/hero.json"],
             "art/hero.json: not an Aseprite sheet"),
            ({"art/hero.json": "{\"frames\": "}, ["--aseprite", "art/hero.json"],
             "art/hero.json: not a JSON object"),
        ]
        for files, args, message in cases:
            with self.subTest(message=message):
                folder = self.make_game("", dict(files, **{"gfx/.keep": ""}))
                run = sprpack("-o", "gfx/sprites", *args, cwd=folder)
                self.assertEqual(run.returncode, 1)
                self.assertIn("sprpack: " + message, run.stderr)
                self.assertEqual(sorted(os.listdir(os.path.join(folder, "gfx"))), [".keep"])

    def test_inputs_are_never_destroyed_nor_read_without_bound(self):
        # Outputs that would replace an input, inputs that are folders or
        # devices, Aseprite rectangles whose sums pass 2^31: each ends with a
        # message and status 1, every file as it was.
        def sheet_json(frame, source=None):
            f = {"frame": frame, "rotated": False, "trimmed": source is not None,
                 "sourceSize": {"w": 16, "h": 16}}
            if source:
                f["spriteSourceSize"] = source
            return json.dumps({"frames": {"a.aseprite": f}, "meta": {"image": "a.png"}})
        big = 2 ** 31 - 50
        png = {"art/a.png": lambda p: write_png(p, 16, 16, pattern(1)),
               "art/sprites.png": lambda p: write_png(p, 8, 8, pattern(2))}
        cases = [
            (["-o", "art/sprites", "art"],
             "art/sprites.png: is also an input; writing it would destroy it"),
            (["-o", "gfx/sprites", "/dev/zero"], "/dev/zero: is not a file (a device or a socket)"),
            (["-o", "gfx/sprites", "--aseprite", "art"], "art: is a folder, not a file"),
            (["-o", "gfx/sprites", "--aseprite", "/dev/zero"], "/dev/zero: is not a file"),
            (["-o", "gfx/sprites", "--aseprite", "art/x.json"],
             "art/x.json: frame a.aseprite: frame rectangle outside the sheet image",
             {"art/x.json": sheet_json({"x": big, "y": 0, "w": 100, "h": 16})}),
            (["-o", "gfx/sprites", "--aseprite", "art/x.json"],
             "art/x.json: frame a.aseprite: sourceSize and spriteSourceSize do not hold the frame",
             {"art/x.json": sheet_json({"x": 0, "y": 0, "w": 8, "h": 8},
                                       {"x": 2 ** 31 - 4, "y": 0, "w": 8, "h": 8})}),
            (["-o", "gfx/sprites", "--aseprite", "art/x.json"],
             "art/x.json: frame a.aseprite: \"w\" is out of range",
             {"art/x.json": sheet_json({"x": 0, "y": 0, "w": 2 ** 32 + 8, "h": 16})}),
        ]
        for args, message, *extra in cases:
            with self.subTest(message=message):
                files = dict(png, **{"gfx/.keep": ""}, **(extra[0] if extra else {}))
                folder = self.make_game("", files)
                before = {}
                for d, _, names in os.walk(folder):
                    for n in names:
                        with open(os.path.join(d, n), "rb") as f:
                            before[os.path.join(d, n)] = f.read()
                run = sprpack(*args, cwd=folder)
                self.assertEqual(run.returncode, 1, run.stderr[-300:])
                self.assertTrue(run.stderr.startswith("sprpack: " + message), run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                after = {}
                for d, _, names in os.walk(folder):
                    for n in names:
                        with open(os.path.join(d, n), "rb") as f:
                            after[os.path.join(d, n)] = f.read()
                self.assertTrue(after == before, "files changed")

    def test_usage(self):
        run = sprpack("--help", cwd=tempfile.gettempdir())
        self.assertEqual(run.returncode, 0)
        for word in ("-o OUT", "--padding", "--scale", "--preload", "--aseprite", "walk_0.png",
                     "example"):
            self.assertIn(word, run.stdout)
        for args in ([], ["-o", "x"], ["art"], ["-o", "x", "--padding", "-1", "art"],
                     ["-o", "x", "--bogus", "art"]):
            self.assertEqual(sprpack(*args, cwd=tempfile.gettempdir()).returncode, 2, args)


if __name__ == "__main__":
    unittest.main()
