"""Runs every Lua example of the game makers' reference in docs/, and every
step of the tutorial.

Each ```lua block of docs/**/*.md (the engine developers' ARCHITECTURE.md
and the tutorial aside) runs as mirel_scripts/main.lua of a fresh game
folder in the real runtime, with a window on a private Xvfb display and
OpenAL Soft's null output. The folder holds the small set of assets the
examples name (see docs/README.md, "The examples"). A run fails on a
non-zero exit status, an entry-script error, a PANIC, an ERROR or WARNING
line, or "memory.txt".

Two conventions of the docs:
- a block that pushes no state is plain code; the harness ends it after one
  frame with a state of its own, as docs/README.md tells the reader to do;
- a block whose first line is "-- file: PATH" is not run: the rest is written as
  PATH into the folders of the following examples of the same page.

The tutorial (docs/tutorial/: README.md, then the numbered steps) is followed
as its reader follows it, in one game folder "mygame" that grows from step to
step:
- a ```sh block runs with bash (-e: any failing command fails the step) in
  mygame, with the build's folder (the runtime and the tools) first on PATH;
  one whose first line is "# from the repository's folder" runs in a copy of
  the checkout's top: build/ and examples/ are links to the real ones, and
  mygame sits beside them;
- a block of any language whose first line is "-- file: PATH" or
  "# file: PATH" is written as PATH into mygame (that line left out);
- a ```lua-fragment block is not run, but each of its lines must be a line
  of the page's games;
- any other ```lua block is the step's mirel_scripts/main.lua: it replaces
  the previous one, and a copy of mygame is played by a replay (--replay,
  docs/formats/replay.md) on the fixed-step clock: Z pressed three times,
  the right arrow held for a while, then Escape pressed once, and the idle
  frames after it; the game must end among them. Every tutorial game obeys
  these keys (Z starts a game and does nothing during one, Escape goes back
  and finally quits), so each run passes through the title and the level.
  A game still running at the end of the replay is played again with one
  Escape more, up to eight; one that ends before its last Escape fails (the
  replay says it diverged).

Pages that walk the reader through commands (WALKTHROUGHS, such as
testing-your-game.md) are followed the same way in one project folder:
their file blocks written, their ```sh blocks run with bash (-e), with the
build's folder first on PATH and the test's display; blocks of other
languages (```text: what the reader types or sees) are not run.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import wave

from http_server import Server
from btm import btm, value
from tarnix_test import END_GAME, TARNIX, WindowTest, read_png, write_png

DOCS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                     "docs"))
FIXTURES = os.environ.get("TARNIX_FIXTURES", "")

FENCE = re.compile(r"^```lua[ \t]*\n(.*?)^```[ \t]*$", re.M | re.S)
FILE_LINE = re.compile(r"^-- file: (\S+)[ \t]*\n")

TUTORIAL = os.path.join(DOCS, "tutorial")
ANY_FENCE = re.compile(r"^```([\w-]*)[ \t]*\n(.*?)^```[ \t]*$", re.M | re.S)
ANY_FILE_LINE = re.compile(r"^(?:--|#) file: (\S+)[ \t]*\n")
FROM_REPOSITORY = "# from the repository's folder\n"
REPOSITORY = os.path.dirname(DOCS)

LEVEL_MML = """\
# A level: its name, the player's start and three coins.
( level "Green hills"
    ( start 40,200 )
    ( coin 100,180 )
    ( coin 140,180 )
    ( coin 180,160 )
)
"""

# The objects of level.btm as tiled2btm writes them (docs/tools.md shows the
# same text; test_tiled2btm checks that the converter writes exactly this).
LEVEL_OBJECTS_MML = """\
# Written by tiled2btm from level.tmx: convert the map again rather than editing this file.
( objects level.btm
    ( object 1
        ( name start )
        ( type spawn )
        ( layer things )
        ( shape rectangle )
        ( x 32 )
        ( y 160 )
        ( width 16 )
        ( height 16 )
        ( properties ""
            ( facing right )
        )
    )
    ( object 2
        ( name coin )
        ( type pickup )
        ( layer things )
        ( shape rectangle )
        ( x 144 )
        ( y 128 )
        ( width 16 )
        ( height 16 )
        ( properties ""
            ( value 10 )
        )
    )
)
"""


def doc_pages():
    pages = []
    for folder, _, names in os.walk(DOCS):
        if os.path.commonpath([folder, TUTORIAL]) == TUTORIAL:
            continue
        for name in names:
            if name.endswith(".md") and name != "ARCHITECTURE.md":
                pages.append(os.path.join(folder, name))
    return sorted(pages)


def examples():
    """(page:line, main.lua, {path: text} of the page's earlier file blocks)."""
    found = []
    for page in doc_pages():
        with open(page, encoding="utf-8") as f:
            text = f.read()
        files = {}
        for match in FENCE.finditer(text):
            code = match.group(1)
            where = "%s:%d" % (os.path.relpath(page, DOCS), text.count("\n", 0, match.start()) + 1)
            named = FILE_LINE.match(code)
            if named:
                files[named.group(1)] = code[named.end():]  # the file without its "-- file:" line
                continue
            found.append((where, code, dict(files)))
    return found


def tutorial_keys(escapes):
    """The tutorial's keys as a recording of frames of 16 ms: Z tapped three
    times, the right arrow held for 1.5 s, then Escape tapped escapes times
    half a second apart, and two seconds of frames without input. Frames
    and keys as a real recording has them: each press and release both as
    an event and in the keyboard's state."""
    frames = [[] for _ in range(240 + 30 * escapes + 120)]

    def tap(frame, code, length=6):
        frames[frame] += ["k%d+" % code, "s%d+" % code]
        frames[frame + length] += ["k%d-" % code, "s%d-" % code]

    for frame in (30, 60, 90):
        tap(frame, ord("z"))
    tap(120, 275, 94)  # the right arrow
    for i in range(escapes):
        # Released in the next frame: a game that quits at the press still
        # reads the release.
        tap(240 + 30 * i, 27, 1)
    return "tarnix-replay 1\nclock fixed\nseed 1\n" + "".join(
        " ".join(tokens + ["16"]) + "\n" for tokens in frames)


def page_blocks(path):
    """[(language, code, line)]: the fenced blocks of a page."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [(m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1)
            for m in ANY_FENCE.finditer(text)]


def write_file_block(folder, named, code):
    path = os.path.join(folder, named.group(1))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(code[named.end():])


def run_commands(test, code, folder, where, env=None):
    """Runs a ```sh block with bash -e in folder, the build's folder first on PATH."""
    env = dict(env or os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(TARNIX)) + os.pathsep + env["PATH"]
    done = subprocess.run(["bash", "-e", "-c", code], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=120)
    test.assertEqual(done.returncode, 0, "\n".join([where, code, "--- stdout", done.stdout,
                                                    "--- stderr", done.stderr]))


def tutorial_steps():
    """[(page, [(language, code, line)])]: the tutorial's pages in reading
    order (README.md first) with their fenced blocks."""
    names = sorted(n for n in os.listdir(TUTORIAL) if n.endswith(".md"))
    names.sort(key=lambda n: n != "README.md")
    steps = []
    for name in names:
        steps.append(("tutorial/" + name, page_blocks(os.path.join(TUTORIAL, name))))
    return steps


def hero(x, y):
    """The 32x32 example sprite: four coloured quarters, a dark outline."""
    if x in (0, 31) or y in (0, 31):
        return (20, 20, 30, 255)
    return [(230, 80, 60, 255), (80, 200, 90, 255), (70, 120, 230, 255),
            (240, 210, 60, 255)][(x >= 16) + 2 * (y >= 16)]


def write_tone(path, seconds, rate=22050):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            value = 6000 if (i * 880 // rate) % 2 else -6000  # a square wave at 440 Hz
            frames += value.to_bytes(2, "little", signed=True)
        w.writeframes(bytes(frames))


def tile_pixel(x, y):
    """tiles.png: 4 x 4 tiles of 16 pixels; 1 grass, 2 earth, 3 stone, 4-7
    water in four shades (an animation), the rest grey."""
    tile = x // 16 + 4 * (y // 16)
    colours = {1: (60, 170, 70), 2: (130, 90, 50), 3: (120, 120, 130), 4: (40, 80, 200),
               5: (50, 100, 210), 6: (60, 120, 220), 7: (50, 100, 210)}
    edge = x % 16 in (0, 15) or y % 16 in (0, 15)
    r, g, b = colours.get(tile, (90, 90, 90))
    return (r // 2, g // 2, b // 2, 255) if edge else (r, g, b, 255)


def level_btm():
    """level.btm: 20 x 15 tiles of 16 pixels (320 x 240) with tiles.png; a
    stone border and platform (solid), earth under grass, a pond of animated
    water (frames of 250 ms); objects 1 (the start) and 2 (a coin)."""
    ground, top, solid = {}, {}, []
    for col in range(20):
        for row in range(15):
            border = col in (0, 19) or row in (0, 14)
            platform = row == 9 and 6 <= col <= 12
            if border or platform:
                ground[(col, row)] = value(0, 3)
                solid.append((col, row))
            elif row >= 12:
                ground[(col, row)] = value(0, 2)
            else:
                ground[(col, row)] = value(0, 1 if row == 11 else 8)
    for col in range(14, 18):
        top[(col, 12)] = value(0, 4)
    return btm((16, 16), 20, 15, tilesets=[("tiles.png", [(250, 4, 7)])],
               objects=[(1, 2, 10), (2, 9, 8)], layers=[("ground", ground), ("water", top)],
               solid=solid)


# Examples whose screenshots are checked: (x, y, (r, g, b)) of the file an
# example saves with video.screenshot, within 2 per channel. The hero's
# top-left quarter is (230, 80, 60), its bottom-right one (240, 210, 60).
PIXEL_CHECKS = {
    # hit flash: layer 0 as it is, layer 1 turned white
    "hit-flash.png": [(20, 20, (230, 80, 60)), (70, 20, (255, 255, 255)),
                      (88, 38, (255, 255, 255)), (150, 150, (0, 0, 0))],
    # grayscale: 0.299 r + 0.587 g + 0.114 b of each quarter
    "grayscale.png": [(20, 20, (123, 123, 123)), (60, 60, (202, 202, 202))],
}


def check_pixels(test, folder, code, where):
    for name, points in PIXEL_CHECKS.items():
        if '"%s"' % name not in code:
            continue
        _, _, rows = read_png(os.path.join(folder, name))
        for x, y, rgb in points:
            got = rows[y][x][:3]
            test.assertTrue(all(abs(a - b) <= 2 for a, b in zip(got, rgb)),
                            "%s: pixel (%d, %d) of %s is %s, expected %s"
                            % (where, x, y, name, got, rgb))


def report(run, where):
    return "\n".join([where, "--- stdout", run.stdout, "--- stderr", run.stderr, "--- log",
                      run.log])


def check_clean_run(test, run, where):
    """A run ended with status 0, without an error, a warning or a memory report."""
    text = report(run, where)
    test.assertEqual(run.code, 0, text)
    test.assertNotIn("An error occured", run.stdout, text)
    test.assertNotIn("PANIC", run.stderr, text)
    for level in ("ERROR", "WARNING"):
        test.assertNotRegex(run.log, r"(?m)^%s" % level, text)
        test.assertNotRegex(run.stderr, r"(?m)^%s" % level, text)
    test.assertIsNone(run.read("memory.txt"), text)


class DocExamplesTest(WindowTest):
    """Every Lua example of docs/ runs cleanly in the runtime."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.assets = tempfile.mkdtemp(prefix="tarnix-docs-")
        a = cls.assets
        write_png(os.path.join(a, "hero.png"), 32, 32, hero)
        write_tone(os.path.join(a, "beep.wav"), 0.2)
        write_tone(os.path.join(a, "tune.wav"), 1.0)
        subprocess.run(["oggenc", "-Q", "-o", os.path.join(a, "music.ogg"),
                        os.path.join(a, "tune.wav")], check=True, timeout=60)
        os.remove(os.path.join(a, "tune.wav"))
        for name in ("dejavu16.bft", "dejavu16.png"):
            shutil.copy(os.path.join(FIXTURES, name), a)
        # the GUI's default style, made by the build into data/ beside the runtime
        os.mkdir(os.path.join(a, "gui"))
        for name in ("gui.png", "nova.bft", "nova.png"):
            shutil.copy(os.path.join(os.path.dirname(TARNIX), "data", name),
                        os.path.join(a, "gui"))
        with open(os.path.join(a, "level.mml"), "w") as f:
            f.write(LEVEL_MML)
        # The http examples' server: the runs use it as their proxy, so it
        # answers for http://example.com/.
        cls.server = Server().start()
        write_png(os.path.join(a, "tiles.png"), 64, 64, tile_pixel)
        with open(os.path.join(a, "level.btm"), "wb") as f:
            f.write(level_btm())
        with open(os.path.join(a, "level.objects.mml"), "w") as f:
            f.write(LEVEL_OBJECTS_MML)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.assets, ignore_errors=True)
        super().tearDownClass()

    def test_examples_exist(self):
        self.assertGreater(len(examples()), 30)

    def test_examples(self):
        for where, code, files in examples():
            with self.subTest(example=where):
                main = code if "states.push" in code else code + "\n" + END_GAME
                folder = self.make_game(main, files)
                shutil.copytree(self.assets, folder, dirs_exist_ok=True)
                # A generous limit: under a sanitizer on a busy machine an
                # example that waits for the server can take many seconds.
                run = self.run_in(folder, timeout=90,
                                  env={"TARNIX_ERROR_SCREEN": "0", "ALSOFT_DRIVERS": "null",
                                       "http_proxy": self.server.url("")})
                check_clean_run(self, run, where)
                check_pixels(self, folder, code, where)

    def test_checked_examples_exist(self):
        codes = [code for _, code, _ in examples()]
        for name in PIXEL_CHECKS:
            self.assertTrue(any('"%s"' % name in code for code in codes), name)


class TutorialTest(WindowTest):
    """The tutorial's commands run and every step's game plays, in order."""

    def test_tutorial_has_steps(self):
        games = [code for _, blocks in tutorial_steps() for language, code, _ in blocks
                 if language == "lua" and not ANY_FILE_LINE.match(code)]
        self.assertGreaterEqual(len(games), 8)

    def test_fragments_are_in_the_games(self):
        """Every line of a step's lua-fragment blocks is in that step's game,
        so the explanations show the code that runs."""
        for page, blocks in tutorial_steps():
            game_lines = {line.strip() for language, code, _ in blocks if language == "lua"
                          for line in code.splitlines()}
            for language, code, line in blocks:
                if language != "lua-fragment":
                    continue
                for text in code.splitlines():
                    with self.subTest(fragment="%s:%d" % (page, line)):
                        if text.strip():
                            self.assertIn(text.strip(), game_lines)

    def test_steps(self):
        root = tempfile.mkdtemp(prefix="tarnix-tutorial-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        os.symlink(os.path.dirname(os.path.abspath(TARNIX)), os.path.join(root, "build"))
        os.symlink(os.path.join(REPOSITORY, "examples"), os.path.join(root, "examples"))
        game = os.path.join(root, "mygame")
        for page, blocks in tutorial_steps():
            for language, code, line in blocks:
                where = "%s:%d" % (page, line)
                named = ANY_FILE_LINE.match(code)
                if named:
                    write_file_block(game, named, code)
                elif language == "sh":
                    with self.subTest(step=where):
                        run_commands(self, code, root if code.startswith(FROM_REPOSITORY) else game,
                                     where)
                elif language == "lua":
                    with self.subTest(step=where):
                        path = os.path.join(game, "mirel_scripts", "main.lua")
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        with open(path, "w", encoding="utf-8") as f:
                            f.write(code)
                        self.play(game, where)

    def play(self, game, where):
        """Plays copies of the game folder with the tutorial's keys, with one
        Escape more each time, until one ends among the frames after its
        last Escape."""
        for escapes in range(1, 9):
            folder = self.make_game("")
            shutil.copytree(game, folder, dirs_exist_ok=True)
            keys = os.path.join(folder, "tutorial-keys.rep")
            with open(keys, "w") as f:
                f.write(tutorial_keys(escapes))
            run = self.run_in(folder, ["--replay", keys], env={"ALSOFT_DRIVERS": "null"})
            if not re.search(r"ERROR: The replay .* ends at frame \d+ but the game is still "
                             r"running", run.stderr):
                break
        else:
            self.fail("Escape did not end the game\n" + report(run, where))
        check_clean_run(self, run, where)


WALKTHROUGHS = ["testing-your-game.md"]


class WalkthroughTest(WindowTest):
    """The pages of WALKTHROUGHS followed command by command."""

    def test_pages(self):
        for name in WALKTHROUGHS:
            root = tempfile.mkdtemp(prefix="tarnix-walkthrough-")
            self.addCleanup(shutil.rmtree, root, ignore_errors=True)
            blocks = page_blocks(os.path.join(DOCS, name))
            self.assertTrue(any(language == "sh" for language, _, _ in blocks), name)
            for language, code, line in blocks:
                named = ANY_FILE_LINE.match(code)
                if named:
                    write_file_block(root, named, code)
                elif language == "sh":
                    with self.subTest(step="%s:%d" % (name, line)):
                        run_commands(self, code, root, "%s:%d" % (name, line),
                                     self.game_env({"ALSOFT_DRIVERS": "null"}))


if __name__ == "__main__":
    unittest.main()
