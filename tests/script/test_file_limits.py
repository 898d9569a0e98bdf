"""Paths the file readers cannot take, as scripts meet them: a folder does not
exist as a file, and reading one, or a file of 4 GiB (sparse, so it costs no
disk), ends the game with the open error naming the path and the cause
instead of a misleading read or parse error."""
import os
import resource
import signal
import subprocess

from tarnix_test import TARNIX, GameTest


def sparse(size):
    def make(path):
        with open(path, "wb") as f:
            f.truncate(size)
    return make


class FileLimitsTest(GameTest):
    def test_a_folder_is_not_a_file(self):
        run = self.run_game("""
            print(file.exists("data"), file.exists("data/x.txt"), file.exists("."))
            os.exit(0)
        """, {"data/x.txt": "x"})
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(run.stdout, "false\ttrue\tfalse\n")

    def test_unreadable_paths_are_fatal_with_the_cause(self):
        cases = {
            'file.read("data")': "ERROR: Unable to open file data: is a directory\n",
            'mml.read("data")': "ERROR: Unable to open file data: is a directory\n",
            'mml.read("big.mml")': "ERROR: Unable to open file big.mml: file too large "
                                   "(4294967296 bytes, the limit is 2147483647)\n",
            'file.read("big.mml")': "ERROR: Unable to open file big.mml: file too large",
        }
        for call, message in cases.items():
            with self.subTest(call=call):
                folder = self.make_game(call + "\nos.exit(0)\n", {"data/x.txt": "x"})
                sparse(4 << 30)(os.path.join(folder, "big.mml"))
                run = self.run_in(folder)
                self.assertEqual(run.code, 1, run.log)
                self.assertIn(message, run.log)
                self.assertNotIn("PARSER", run.log)


if __name__ == "__main__":
    import unittest
    unittest.main()


class SavesTest(GameTest):
    def test_write_keeps_every_byte(self):
        run = self.run_game('file.write("save.bin", "a\\0b\\0") os.exit(0)')
        self.assertEqual(run.code, 0, run.log)
        with open(run.path("save.bin"), "rb") as f:
            self.assertEqual(f.read(), b"a\0b\0")

    def test_a_failed_or_interrupted_save_leaves_the_old_file_whole(self):
        # A file size limit makes the 200 kB save fail midway: by default the
        # process is killed there (as by a crash); with the signal ignored
        # the write fails as on a full disk, and the game ends with the error.
        saves = {
            "file.write": 'file.write("save.txt", string.rep("new ", 50000))',
            "mml.write": 'mml.write({name = "save", value = string.rep("new ", 50000)}, '
                         '"save.txt")',
        }
        for name, save in saves.items():
            for ignore_signal in (False, True):
                with self.subTest(writer=name, ignore_signal=ignore_signal):
                    folder = self.make_game(save + "\nos.exit(0)\n", {"save.txt": "old save"})

                    def limit(ignore=ignore_signal):
                        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))
                        if ignore:
                            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

                    proc = subprocess.run([TARNIX], cwd=folder, capture_output=True, text=True,
                                          timeout=20, env=self.game_env(), preexec_fn=limit)
                    if ignore_signal:
                        self.assertEqual(proc.returncode, 1, proc.stderr)
                        self.assertIn("ERROR: File writing error: File too large "
                                      "(save.txt left as it was)", proc.stderr)
                        self.assertEqual(sorted(os.listdir(folder)),
                                         ["mirel_scripts", "save.txt", "tarnix.log"])
                    else:
                        self.assertEqual(proc.returncode, -signal.SIGXFSZ, proc.stderr)
                    with open(os.path.join(folder, "save.txt")) as f:
                        self.assertEqual(f.read(), "old save")
