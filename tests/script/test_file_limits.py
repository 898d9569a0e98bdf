"""Paths the file readers cannot take, as scripts meet them: a folder does not
exist as a file, and reading one, or a file of 4 GiB (sparse, so it costs no
disk), ends the game with the open error naming the path and the cause
instead of a misleading read or parse error."""
import os

from tarnix_test import GameTest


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
