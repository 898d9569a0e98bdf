"""Shipping a game: tarnix --pack, --fuse and --bundle, games run from the
archive with their saves in the player's save folder ($XDG_DATA_HOME/tarnix/
IDENTITY/), damaged archives refused by name, and the demo played through
in each form."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from tarnix_test import END_GAME, TARNIX, GameTest, LiveGame, Run, WindowTest
import test_demo  # (not DemoTest by name: its own tests would run here again)
from test_demo import DEMO, LEFT_BY_RUNS, ONE_GEM_GARDEN, OPTIONS, PLAYTHROUGH
from test_font import fixture_files
from test_sound import NULL_AUDIO, ogg, tone


def ship(command, game_dir, output):
    """Runs tarnix --pack/--fuse/--bundle; fails the test on an error."""
    done = subprocess.run([TARNIX, command, game_dir, "-o", output], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


# A game that reads every kind of file from its archive: Lua modules through
# require, a texture, a font, a sound sample, a streamed Ogg, MML and text.
ASSETS_MAIN = """
io.stdout:setvbuf("line")
local helper = require("helper")
local deep = require("lib.deep")
video.init(64, 64, "archive")
sound.init()
local F = font.load("dejavu16.bft")
local T = tex.load("dejavu16.png")
local S = sound.load_sample("beep.wav")
local M = sound.load_stream("music.ogg")
sound.play(M)
for _ = 1, 5 do sound.update() end
print("require", helper.value, deep.value)
print("mml", mml.read("data/level.mml").childs[1].value)
print("text", file.read("notes.txt"))
print("exists", file.exists("notes.txt"), file.exists("data"), file.exists("missing.txt"))
sound.free(M) sound.free(S) tex.free(T) font.free(F)
sound.close()
video.close()
""" + END_GAME

ASSETS = fixture_files("dejavu16") | {
    "mirel_scripts/helper.lua": "return { value = 'helper' }\n",
    "mirel_scripts/lib/deep.lua": "return { value = 'deep' }\n",
    "data/level.mml": "( level _ ( size 12 ) )\n",
    "notes.txt": "from the archive",
    "beep.wav": tone(440, 0.2),
    "music.ogg": ogg(tone(330, 0.5)),
}


class ShipTest(GameTest):
    def setUp(self):
        super().setUp()
        self.place = tempfile.mkdtemp(prefix="tarnix-ship-")
        self._folders.append(self.place)
        self.xdg = os.path.join(self.place, "xdg")
        self.elsewhere = os.path.join(self.place, "elsewhere")  # a working folder of no game
        os.makedirs(self.elsewhere)

    def save_folder(self, identity):
        return os.path.join(self.xdg, "tarnix", identity)

    def run_archive(self, command, args=(), env=None, timeout=30):
        proc = subprocess.run([*command, *args], cwd=self.elsewhere, capture_output=True,
                              text=True, timeout=timeout,
                              env=self.game_env({"XDG_DATA_HOME": self.xdg, **(env or {})}))
        return proc

    def packed(self, main_lua, files=None, name="game.tnx"):
        folder = self.make_game(main_lua, files)
        archive = os.path.join(self.place, name)
        ship("--pack", folder, archive)
        shutil.rmtree(folder)  # every read must come from the archive
        return archive


class ArchiveTest(ShipTest):
    def test_saves_go_to_the_save_folder_and_are_read_before_the_archive(self):
        main = """
            print("dir", file.save_dir())
            print("read", file.read("score.txt"))
            file.write("score.txt", "42")
            print("again", file.read("score.txt"))
            mml.write({ name = "best", value = "7" }, "best.mml")
            os.exit(0)
        """
        archive = self.packed(main, {"score.txt": "0"}, name="my game.tnx")
        saves = self.save_folder("my_game")
        run = self.run_archive([TARNIX, archive])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("dir\t%s/\n" % saves, run.stdout)
        self.assertIn("read\t0\n", run.stdout)
        self.assertIn("again\t42\n", run.stdout)
        with open(os.path.join(saves, "score.txt")) as f:
            self.assertEqual(f.read(), "42")
        self.assertTrue(os.path.exists(os.path.join(saves, "best.mml")))
        self.assertTrue(os.path.exists(os.path.join(saves, "tarnix.log")))
        self.assertEqual(os.listdir(self.elsewhere), [])
        # The next run reads the saved file, not the archive's.
        run = self.run_archive([TARNIX, archive])
        self.assertIn("read\t42\n", run.stdout)

    def test_the_identity_of_conf_mml_names_the_save_folder(self):
        archive = self.packed('file.write("a.txt", "x") os.exit(0)',
                              {"conf.mml": "( conf _ ( identity ada.quest ) )"})
        run = self.run_archive([TARNIX, archive])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.save_folder("ada.quest"), "a.txt")))

    def test_a_home_that_cannot_be_written_makes_writes_lua_errors(self):
        # XDG_DATA_HOME under a plain file: no save folder can be made there,
        # whoever runs the test (even root).
        blocker = os.path.join(self.place, "a-file")
        with open(blocker, "w") as f:
            f.write("")
        archive = self.packed("""
            print(pcall(file.write, "a.txt", "x"))
            print(pcall(mml.write, { name = "a", value = "1" }, "a.mml"))
            os.exit(0)
        """)
        run = self.run_archive([TARNIX, archive], env={"XDG_DATA_HOME": blocker + "/xdg"})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("false\tUnable to open file a.txt for writing\n", run.stdout)
        self.assertIn("false\tUnable to open file a.mml for writing\n", run.stdout)

    def test_a_game_folder_with_an_identity_saves_even_when_read_only(self):
        folder = self.make_game("""
            print("read", file.read("score.txt"))
            file.write("score.txt", "9")
            os.exit(0)
        """, {"conf.mml": "( conf _ ( identity rogue ) )", "score.txt": "1"})
        # (Root writes into it all the same: then the test shows the folder is
        # left alone.)
        subprocess.run(["chmod", "-R", "a-w", folder], check=True)
        try:
            for expected in ("1", "9"):
                run = self.run_in(folder, env={"XDG_DATA_HOME": self.xdg})
                self.assertEqual(run.code, 0, run.stderr)
                self.assertIn("read\t%s\n" % expected, run.stdout)
        finally:
            subprocess.run(["chmod", "-R", "u+w", folder], check=True)
        self.assertTrue(os.path.exists(os.path.join(self.save_folder("rogue"), "tarnix.log")))
        self.assertFalse(os.path.exists(os.path.join(folder, "tarnix.log")))

    def test_a_game_folder_without_identity_keeps_everything_in_the_folder(self):
        run = self.run_game('print(file.save_dir()) file.write("s.txt", "1") os.exit(0)',
                            env={"XDG_DATA_HOME": self.xdg})
        self.assertEqual(run.stdout, os.path.realpath(run.folder) + "/\n")
        self.assertEqual(run.read("s.txt"), "1")
        self.assertFalse(os.path.exists(self.xdg))

    def test_damaged_archives_are_refused_by_name(self):
        # main.lua long enough to be deflated.
        good = self.packed("os.exit(0)\n" + "-- a line of padding\n" * 100)
        with open(good, "rb") as f:
            archive = f.read()
        with zipfile.ZipFile(good) as z:
            header = z.getinfo("mirel_scripts/main.lua").header_offset
        name_length = int.from_bytes(archive[header + 26:header + 28], "little")
        extra_length = int.from_bytes(archive[header + 28:header + 30], "little")
        data = header + 30 + name_length + extra_length
        no_main = os.path.join(self.place, "no_main.zip")
        with zipfile.ZipFile(no_main, "w") as z:
            z.writestr("data/level.mml", "( level _ )")
        fused = os.path.join(self.place, "fused")
        ship("--fuse", self.make_game("os.exit(0)"), fused)
        with open(fused, "rb") as f:
            executable = f.read()
        cut = os.path.join(self.place, "cut")
        with open(cut, "wb") as f:
            f.write(executable[:-60])  # the archive's directory and its end
        os.chmod(cut, 0o755)
        # main.lua's compressed bytes overwritten: they no longer inflate.
        bad_data = archive[:data] + b"\xff" * 12 + archive[data + 12:]
        cases = {
            "empty.tnx": (b"", "Unable to open the game archive {path}: "),
            "text.tnx": (b"just some text\n" * 10, "Unable to open the game archive {path}: "),
            "half.tnx": (archive[:len(archive) // 2], "Unable to open the game archive {path}: "),
            "no_main.zip": (None, "The game archive {path} has no mirel_scripts/main.lua"),
            "bad_data.tnx": (bad_data, "Unable to read mirel_scripts/main.lua from {path}: "),
        }
        for name, (content, message) in cases.items():
            with self.subTest(archive=name):
                path = os.path.join(self.place, name)
                if content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                run = self.run_archive([TARNIX, path])
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("ERROR: " + message.format(path=path), run.stderr)
        with self.subTest(archive="a fused executable cut off"):
            run = self.run_archive([cut])
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("ERROR: The game inside %s is damaged or cut off" % cut, run.stderr)

    def test_pack_leaves_out_logs_dumps_and_the_conf_patterns(self):
        folder = self.make_game("os.exit(0)", {
            "conf.mml": "( conf _ ( leave_out save.mml ) ( leave_out shots/* ) )",
            "tarnix.log": "", "memory.txt": "", "mem.txt": "", "save.mml": "",
            "shots/a.png": "", "x.txt.tmp": "", ".git/config": "", "data/keep.mml": ""})
        archive = os.path.join(folder, "game.tnx")
        ship("--pack", folder, archive)
        ship("--pack", folder, archive)  # the archive itself is not packed into the next
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()),
                             ["conf.mml", "data/keep.mml", "mirel_scripts/main.lua"])

    def test_fused_help_and_version_name_the_game(self):
        for conf, name in (("( conf _ ( name \"Star Hop\" ) )", "Star Hop"), (None, "hopper")):
            with self.subTest(name=name):
                files = {"conf.mml": conf} if conf else {}
                executable = os.path.join(self.place, "hopper")
                ship("--fuse", self.make_game("os.exit(0)", files), executable)
                version = self.run_archive([executable, "--version"])
                self.assertEqual(version.returncode, 0, version.stderr)
                self.assertEqual(version.stdout.splitlines()[0], name)
                self.assertNotIn("tarnix", version.stdout.splitlines()[0])
                usage = self.run_archive([executable, "--help"])
                self.assertTrue(usage.stdout.startswith("Usage: %s [options]" % name),
                                usage.stdout)
                self.assertNotIn("--pack", usage.stdout)


class ArchiveAssetsTest(WindowTest, ShipTest):
    def test_every_kind_of_file_is_read_from_the_archive(self):
        archive = self.packed(ASSETS_MAIN, ASSETS)
        run = self.run_archive([TARNIX, archive], env=NULL_AUDIO)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("require\thelper\tdeep\n", run.stdout)
        self.assertIn("mml\t12\n", run.stdout)
        self.assertIn("text\tfrom the archive\n", run.stdout)
        self.assertIn("exists\ttrue\tfalse\tfalse\n", run.stdout)
        saves = self.save_folder("game")
        with open(os.path.join(saves, "tarnix.log")) as f:
            log = f.read()
        self.assertNotIn("WARNING", log)
        self.assertFalse(os.path.exists(os.path.join(saves, "memory.txt")))

    def test_a_missing_module_lists_the_places_tried(self):
        archive = self.packed('print(pcall(require, "nowhere")) os.exit(0)')
        run = self.run_archive([TARNIX, archive])
        self.assertIn("module 'nowhere' not found", run.stdout)
        self.assertIn("no file './mirel_scripts/nowhere.lua'", run.stdout)


class ShippedDemo:
    """The demo's playthrough (replayed, as test_demo.DemoReplayTest does) from a
    shipped form, and a garden cleared with real input on the next run: its
    score lands in the save folder beside the settings the playthrough saved,
    which that run read back."""
    form = None

    def __init_subclass__(cls, **kwargs):
        # Of DemoTest's tests only the playthrough runs again here; the
        # others (a score server, the level's details) stay with the folder.
        super().__init_subclass__(**kwargs)
        for name in dir(test_demo.DemoTest):
            if name.startswith("test") and name != "test_playthrough" and name not in vars(cls):
                setattr(cls, name, None)

    def setUp(self):
        super().setUp()
        self.place = tempfile.mkdtemp(prefix="tarnix-ship-")
        self._folders.append(self.place)
        game_dir = os.path.join(self.place, "demo")
        shutil.copytree(DEMO, game_dir, ignore=LEFT_BY_RUNS)
        self.xdg = os.path.join(self.place, "xdg")
        self.elsewhere = os.path.join(self.place, "elsewhere")
        os.makedirs(self.elsewhere)
        if self.form == "pack":
            ship("--pack", game_dir, os.path.join(self.place, "demo.tnx"))
            self.command, identity = [TARNIX, os.path.join(self.place, "demo.tnx")], "demo"
        elif self.form == "fuse":
            ship("--fuse", game_dir, os.path.join(self.place, "gemgarden"))
            self.command, identity = [os.path.join(self.place, "gemgarden")], "gemgarden"
        else:
            made = os.path.join(self.place, "made")
            ship("--bundle", game_dir, made)
            # Unpacked somewhere else, as a player would.
            shutil.copytree(made, os.path.join(self.place, "unpacked"), symlinks=True)
            shutil.rmtree(made)
            self.command, identity = [os.path.join(self.place, "unpacked", "demo")], "demo"
        shutil.rmtree(game_dir)
        self.folder = os.path.join(self.xdg, "tarnix", identity)

    def shipped_env(self):
        return self.game_env(dict(type(self).env, ALSOFT_DRIVERS="null", XDG_DATA_HOME=self.xdg,
                                  LD_LIBRARY_PATH=""))

    def start_demo(self, args=OPTIONS):
        game = LiveGame(self.folder, subprocess.Popen(
            [*self.command, *args], cwd=self.elsewhere, env=self.shipped_env(),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        self._live.append(game)
        self.wid = self.window_id("Gem Garden")
        self.xdotool("windowfocus", self.wid)
        self.wait(game, r"^shot title$")
        return game

    def test_playthrough(self):
        done = subprocess.run([*self.command, *OPTIONS, "--replay", PLAYTHROUGH],
                              cwd=self.elsewhere, env=self.shipped_env(), capture_output=True,
                              text=True, timeout=60)
        run = Run(self.folder, done)
        self.assert_clean_exit(run)
        test_demo.check_playthrough(self, run)
        self.assertEqual(os.listdir(self.elsewhere), [])
        # A garden of one gem beside the start, in the save folder, which
        # reads come to before the archive.
        with open(os.path.join(self.folder, "level.objects.mml"), "w") as f:
            f.write(ONE_GEM_GARDEN)
        self.seen = 0
        game = self.start_demo()
        self.clear_one_gem_garden(game)
        self.wait(game, r"^state gameover$")
        self.press("Escape")
        self.wait(game, r"^state title$")
        self.press("Escape")
        run = game.finish()
        self.assert_clean_exit(run)
        save = run.read("save.mml")
        self.assertIn("( entry 160\n", save)
        self.assertIn("( music off )", save)  # the playthrough's settings, read back


class PackedDemoTest(ShippedDemo, test_demo.DemoTest):
    form = "pack"


class FusedDemoTest(ShippedDemo, test_demo.DemoTest):
    form = "fuse"


class BundledDemoTest(ShippedDemo, test_demo.DemoTest):
    form = "bundle"

    def test_the_bundle_needs_only_the_system_and_its_lib_folder(self):
        bundle = os.path.dirname(self.command[0])
        lib = os.path.join(bundle, "lib")
        copied = set(os.listdir(lib))
        self.assertTrue(any(name.startswith("liblua") for name in copied), copied)
        self.assertTrue(any(name.startswith("libphysfs") for name in copied), copied)
        self.assertFalse({"libc.so.6", "libm.so.6", "libGL.so.1", "libX11.so.6"} & copied)
        listing = subprocess.run(["ldd", self.command[0]], capture_output=True, text=True,
                                 env={**os.environ, "LD_LIBRARY_PATH": ""}, check=True).stdout
        self.assertNotIn("not found", listing)
        for line in listing.splitlines():
            name, arrow, target = line.strip().partition(" => ")
            if arrow and name in copied:
                self.assertTrue(target.startswith(lib + "/"), line)
        with open(os.path.join(bundle, "demo.desktop")) as f:
            desktop = f.read()
        self.assertIn("Name=Gem Garden\n", desktop)
        self.assertIn("Icon=demo.png\n", desktop)
        self.assertTrue(os.path.exists(os.path.join(bundle, "demo.png")))
        self.assertTrue(os.path.exists(os.path.join(bundle, "data", "error-font.bft")))


if __name__ == "__main__":
    unittest.main()
