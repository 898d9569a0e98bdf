"""Runs the real runtime on small games and collects what it produced.

Each game is a fresh temporary folder holding mirel_scripts/main.lua (and any
other files a test gives); the runtime runs there as a game maker would run it.
"""
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

TARNIX = os.environ.get("TARNIX", os.path.join(os.getcwd(), "tarnix"))


class Run:
    """The outcome of one run: exit status, output streams and the log."""

    def __init__(self, folder, proc):
        self.folder = folder
        self.code = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.log = self.read("tarnix.log") or ""

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name):
        try:
            with open(self.path(name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def log_lines(self):
        return self.log.splitlines()


class GameTest(unittest.TestCase):
    """Base class: self.run_game(main_lua, files=..., args=...) -> Run."""

    def setUp(self):
        self._folders = []

    def tearDown(self):
        for folder in self._folders:
            shutil.rmtree(folder, ignore_errors=True)

    def make_game(self, main_lua, files=None):
        folder = tempfile.mkdtemp(prefix="tarnix-game-")
        self._folders.append(folder)
        all_files = {"mirel_scripts/main.lua": main_lua}
        all_files.update(files or {})
        for name, text in all_files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            mode = "wb" if isinstance(text, bytes) else "w"
            with open(path, mode) as f:
                f.write(text if isinstance(text, bytes) else textwrap.dedent(text))
        return folder

    def run_game(self, main_lua, files=None, args=(), timeout=20, env=None):
        return self.run_in(self.make_game(main_lua, files), args, timeout, env)

    def run_in(self, folder, args=(), timeout=20, env=None):
        """Runs the runtime in an existing game folder; env: variables to set
        on top of this process's environment."""
        full_env = dict(os.environ, **(env or {}))
        proc = subprocess.run([TARNIX, *args], cwd=folder, capture_output=True, text=True,
                              timeout=timeout, env=full_env)
        return Run(folder, proc)

    def assert_clean_exit(self, run):
        self.assertEqual(run.code, 0, run.stderr)
        self.assertNotIn("WARNING", run.log)
        self.assertIsNone(run.read("memory.txt"))

    def error_table(self, cases, prelude="", env=None, files=None):
        """Runs each Lua expression in pcall inside one game and returns
        {expression: error message or "ok"}. The "file:line: " position that
        the interpreter puts before a message is left out."""
        lines = [textwrap.dedent(prelude)]
        for expr in cases:
            lines.append(
                "do local ok, e = pcall(function() return %s end) "
                "print(%r .. '\\t' .. (ok and 'ok' or tostring(e))) end" % (expr, expr))
        lines.append("os.exit(0)")
        run = self.run_game("\n".join(lines), files, env=env)
        self.assertEqual(run.code, 0, run.stderr)
        results = {}
        for line in run.stdout.splitlines():
            if "\t" in line:
                expr, _, message = line.partition("\t")
                results[expr] = re.sub(r"^[^:\s]+:\d+: ", "", message)
        return results

    def check_errors(self, table, prelude="", env=None, files=None):
        """table: {lua expression: expected error message (or "ok")}; env and
        files as for run_game."""
        got = self.error_table(list(table), prelude, env, files)
        for expr, message in table.items():
            with self.subTest(expr=expr):
                self.assertEqual(got.get(expr), message)
