"""The script host: start-up and shut-down, argv, -fsdev, require, the report
of script errors and the memory report."""
import os
import re
import unittest

from tarnix_test import END_GAME, TARNIX, GameTest


class HostTest(GameTest):
    def test_startup_and_shutdown_sequence(self):
        run = self.run_game("""
            print("script runs")
            function game_init() print("game_init") end
            function game_close() print("game_close") end
            states.register("s", {
              init = function() print("init") end,
              enter = function() print("enter") end,
              update = function() print("update") states.pop() return true end,
              render = function() print("render") end,
              leave = function() print("leave") end,
              close = function() print("close") end,
            })
            states.push("s")
        """)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.split(),
                         ["script", "runs", "game_init", "init", "enter", "update", "leave",
                          "close", "game_close"])  # no render: the stack is empty
        self.assertEqual(run.log_lines()[0], "INFO: Log initialized")
        self.assertEqual(run.log_lines()[-1], "INFO: Log closed")
        # The worker service stops and the memory report follows on standard
        # error, after the log is closed.
        self.assertRegex(run.stderr, r"\AINFO: Stopping worker threads...\n"
                                     r"INFO: Memory usage stats:\n"
                                     r"INFO:  Total allocations: \d+\n"
                                     r"INFO:  Peak dynamic memory usage: \d+B\n\Z")

    def test_argv_and_fsdev(self):
        # The game runs two levels below a folder that holds bin/data.txt.
        folder = self.make_game("")
        game = os.path.join(folder, "a", "b")
        os.makedirs(os.path.join(game, "mirel_scripts"))
        os.makedirs(os.path.join(folder, "bin"))
        with open(os.path.join(folder, "bin", "data.txt"), "w") as f:
            f.write("from bin")
        with open(os.path.join(game, "mirel_scripts", "main.lua"), "w") as f:
            f.write("""
                for i, a in ipairs(argv) do print(i, a) end
                print("exists", file.exists("data.txt"))
                if file.exists("data.txt") then print("read", file.read("data.txt")) end
            """ + END_GAME)

        run = self.run_in(game, ["-fsdev", "x"])
        self.assertEqual(run.code, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[:3], ["1\t" + TARNIX, "2\t-fsdev", "3\tx"])
        self.assertEqual(lines[3:], ["exists\ttrue", "read\tfrom bin"])

        for args in ([], ["-fsdevX"], ["-x", "x-fsdev"]):
            with self.subTest(args=args):
                run = self.run_in(game, args)
                self.assertEqual(run.stdout.splitlines()[-1], "exists\tfalse")

    def test_require_sibling_module(self):
        run = self.run_game('local foo = require("foo") print(foo.answer)' + END_GAME,
                            files={"mirel_scripts/foo.lua": "return { answer = 42 }"})
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.strip(), "42")

    def test_failed_entry_script_starts_the_game_and_fails(self):
        # The start-up goes on (game_init, one frame of an empty loop), but
        # the exit status says the game failed.
        cases = {
            "this is not lua": "mirel_scripts/main.lua:1: '=' expected near 'is'",
            "function game_init() print('game_init') end error('stop here')":
                "mirel_scripts/main.lua:1: stop here",
        }
        for script, message in cases.items():
            with self.subTest(script=script):
                run = self.run_game(script)
                self.assertEqual(run.code, 1)
                self.assertTrue(run.stdout.startswith("An error occured:\n" + message + "\n"),
                                run.stdout)
                warning = "WARNING: error in lua script:\n" + message
                self.assertIn(warning, run.log)
                self.assertIn(warning, run.stderr)  # warnings reach the terminal too
                self.assertIn("WARNING: Entering main loop with empty state stack", run.log)
                self.assertIn("INFO: Memory usage stats:", run.stderr)
        self.assertTrue(run.stdout.endswith("game_init\n"), run.stdout)

    def test_missing_entry_script(self):
        folder = self.make_game("")
        os.remove(os.path.join(folder, "mirel_scripts", "main.lua"))
        run = self.run_in(folder)
        self.assertEqual(run.code, 1)
        self.assertIn("An error occured:\ncannot open mirel_scripts/main.lua", run.stdout)

    def test_error_inside_update_panics_with_traceback(self):
        run = self.run_game("""
            local function explode() error("boom") end
            states.register("s", { update = function() explode() return true end })
            states.push("s")
        """)
        self.assertEqual(run.code, 1)
        self.assertIn("PANIC: unprotected error in call to Lua API "
                      "(mirel_scripts/main.lua:2: boom)\n"
                      "ERROR: mirel_scripts/main.lua:2: boom\nstack traceback:", run.stderr)
        self.assertRegex(run.stderr, r"stack traceback:\n(\t.*\n)*"
                                     r"\tmirel_scripts/main.lua:2: in function 'explode'\n"
                                     r"\tmirel_scripts/main.lua:3: in function")
        self.assertIn("ERROR: mirel_scripts/main.lua:2: boom\nstack traceback:", run.log)
        self.assertEqual(run.log_lines()[-1], "INFO: Log closed")

    def test_engine_argument_error_in_game_init_panics(self):
        run = self.run_game('function game_init() states.push() end')
        self.assertEqual(run.code, 1)
        self.assertIn("PANIC: unprotected error in call to Lua API (mirel_scripts/main.lua:1: "
                      "wrong number of arguments provided to states.push; got 0, expected 1)",
                      run.stderr)
        self.assertIn("in function 'push'", run.stderr)

    def test_log_error_is_fatal(self):
        run = self.run_game('log.info("100%s sure") log.error("fatal %d") print("not reached")')
        self.assertEqual(run.code, 1)
        self.assertNotIn("not reached", run.stdout)
        # The message, then where the script called, then the traceback.
        entry = ("ERROR: fatal %d\nat mirel_scripts/main.lua:1\nstack traceback:\n"
                 "\t[C]: in function 'error'\n\tmirel_scripts/main.lua:1: in main chunk\n")
        self.assertTrue(run.log.endswith("INFO: 100%s sure\n" + entry + "INFO: Log closed\n"),
                        run.log)
        # The error entry reaches the terminal too; INFO lines stay in the log.
        self.assertEqual(run.stderr, entry)

    def test_leftover_states_warn_at_close(self):
        run = self.run_game("""
            states.register("a", { update = function() return false end })
            states.register("b", { update = function() return false end })
            states.push("a") states.push("b") states.transition_len = 0
        """)
        self.assertEqual(run.code, 0)
        self.assertIn("WARNING: Closing states subsystem with non-empty stack.", run.log)

    def test_file_module_round_trip(self):
        run = self.run_game("""
            file.write("out.txt", "a\\nb")
            print(file.read("out.txt") == "a\\nb", file.exists("out.txt"), file.exists("no"))
        """ + END_GAME)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.strip(), "true\ttrue\tfalse")
        self.assertEqual(run.read("out.txt"), "a\nb")

    def test_file_read_of_missing_file_is_fatal(self):
        run = self.run_game('file.read("missing.txt")')
        self.assertEqual(run.code, 1)
        self.assertIn("ERROR: Unable to open file missing.txt", run.log)


class LauncherTest(GameTest):
    def test_game_dir_argument(self):
        game = self.make_game('file.write("out.txt", "written") print(argv[2])' + END_GAME)
        elsewhere = self.make_game("error('the wrong game')")
        for path in (game, os.path.relpath(game, elsewhere)):
            with self.subTest(path=path):
                run = self.run_in(elsewhere, [path, "frames=3"])
                self.assertEqual(run.code, 0, run.stdout + run.stderr)
                self.assertEqual(run.stdout, path + "\n")  # argv keeps every argument
                with open(os.path.join(game, "out.txt")) as f:
                    self.assertEqual(f.read(), "written")
                # The log is the game's, in the game's folder.
                with open(os.path.join(game, "tarnix.log")) as f:
                    self.assertEqual(f.read().splitlines()[-1], "INFO: Log closed")
                self.assertFalse(os.path.exists(os.path.join(elsewhere, "tarnix.log")))

    def test_missing_game_dir(self):
        folder = self.make_game("")
        for path in ("no-such-game", "/no/such/game"):
            with self.subTest(path=path):
                run = self.run_in(folder, [path])
                self.assertEqual(run.code, 1)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, "tarnix: cannot run the game in %s: No such file or "
                                             "directory\nTry 'tarnix --help'.\n" % path)
                self.assertIsNone(run.read("tarnix.log"))

    def test_help(self):
        folder = self.make_game("error('not run')")
        for args in (["--help"], [folder, "--help"]):
            with self.subTest(args=args):
                run = self.run_in(folder, args)
                self.assertEqual(run.code, 0)
                self.assertEqual(run.stderr, "")
                self.assertTrue(run.stdout.startswith(
                    "Usage: tarnix [GAME_DIR | GAME.tnx] [options]\n"))
                for word in ("GAME_DIR", "-fsdev", "--fixed-step", "--version", "--pack",
                             "--fuse", "--bundle", "--watch",
                             "TARNIX_ERROR_SCREEN=0", "TARNIX_FIXED_STEP=1", "ALSOFT_DRIVERS",
                             "argv"):
                    self.assertIn(word, run.stdout)
                self.assertIsNone(run.read("tarnix.log"), "the game does not run")

    def test_version(self):
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        with open(os.path.join(root, "CMakeLists.txt")) as f:
            version = re.search(r"project\(tarnix VERSION ([0-9.]+)", f.read()).group(1)
        # The interpreter is the one the build was configured with.
        with open(os.path.join(os.path.dirname(TARNIX), "CMakeCache.txt")) as f:
            lua = re.search(r"^TARNIX_LUA:\w+=(.*)$", f.read(), re.M).group(1)
        release = {"lua5.1": r"Lua 5\.1\.\d+", "luajit": r"LuaJIT 2\.1\.\S+"}[lua]
        run = self.run_in(self.make_game(""), ["--version"])
        self.assertEqual((run.code, run.stderr), (0, ""))
        self.assertRegex(run.stdout, r"\Atarnix %s\n%s\n\Z" % (re.escape(version), release))
        self.assertIsNone(run.read("tarnix.log"))


if __name__ == "__main__":
    unittest.main()
