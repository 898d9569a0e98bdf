"""Runs the real runtime on small games and collects what it produced.

Each game is a fresh temporary folder holding mirel_scripts/main.lua (and any
other files a test gives); the runtime runs there as a game maker would run it.
"""
import functools
import os
import re
import shutil
import struct
import subprocess
import tempfile
import textwrap
import threading
import time
import unittest
import zlib

TARNIX = os.environ.get("TARNIX", os.path.join(os.getcwd(), "tarnix"))


@functools.cache
def lua_release():
    """The interpreter the runtime under test runs, as the second line of
    `tarnix --version` names it: "Lua 5.1.5" or "LuaJIT 2.1.0-beta3"."""
    out = subprocess.run([TARNIX, "--version"], capture_output=True, text=True, check=True)
    return out.stdout.splitlines()[1]


def luajit():
    """True when the runtime under test runs LuaJIT instead of Lua 5.1."""
    return lua_release().startswith("LuaJIT ")

# Lua that ends a game cleanly after one frame (a state that pops itself).
END_GAME = """
states.register("__end", { update = function() states.pop() return true end })
states.push("__end")
"""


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
        self._live = []

    def tearDown(self):
        for game in self._live:
            game.kill()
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
            if callable(text):  # a function that writes the file itself
                text(path)
                continue
            mode = "wb" if isinstance(text, bytes) else "w"
            with open(path, mode) as f:
                f.write(text if isinstance(text, bytes) else textwrap.dedent(text))
        return folder

    env = None  # extra environment of every run (the display, for window tests)

    # Errors end a test's game at once: no error screen waits for a key.
    default_env = {"TARNIX_ERROR_SCREEN": "0"}

    # Games run on the fixed-step clock: every frame advances it by exactly
    # 16 ms and none waits, so what a test reads of time does not depend on
    # how busy the machine is. A class whose games must meet the outside world
    # in real time (the pacer itself, key presses, sound, a server) sets this
    # to False; one run can choose with env={"TARNIX_FIXED_STEP": "0"}.
    fixed_step = True

    def game_env(self, env=None):
        """This process's environment with the defaults, the class's and the
        call's extras; a variable given as None is left out."""
        clock = {"TARNIX_FIXED_STEP": "1" if self.fixed_step else "0"}
        merged = {**os.environ, **self.default_env, **clock, **(self.env or {}), **(env or {})}
        return {name: value for name, value in merged.items() if value is not None}

    def run_game(self, main_lua, files=None, args=(), timeout=20, env=None):
        return self.run_in(self.make_game(main_lua, files), args, timeout, env)

    def run_in(self, folder, args=(), timeout=20, env=None):
        """Runs the runtime in an existing game folder; env: variables to set
        on top of this process's environment."""
        proc = subprocess.run([TARNIX, *args], cwd=folder, capture_output=True, text=True,
                              timeout=timeout, env=self.game_env(env))
        return Run(folder, proc)

    def start_game(self, main_lua, files=None, args=(), env=None):
        """Starts the runtime in the background; see LiveGame."""
        return self.start_game_in(self.make_game(main_lua, files), args, env)

    def start_game_in(self, folder, args=(), env=None, tarnix=TARNIX):
        """Starts the runtime in the background in an existing game folder."""
        game = LiveGame(folder, subprocess.Popen(
            [tarnix, *args], cwd=folder, env=self.game_env(env), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True))
        self._live.append(game)
        return game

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
        self.assertEqual(len(results), len(cases), run.stdout + run.log)
        return results

    def check_errors(self, table, prelude="", env=None, files=None):
        """table: {lua expression: expected error message (or "ok")}, run in
        order in one game; env and files as for run_game."""
        got = self.error_table(list(table), prelude, env, files)
        for expr, message in table.items():
            with self.subTest(expr=expr):
                self.assertEqual(got.get(expr), message)


def screenshot_scene(render):
    """Lua for a state that runs `render` every frame, saves the screenshot
    "shot.png" of frame 2 and ends the game after frame 3."""
    return f"""
        local frame = 0
        states.register("scene", {{
          update = function()
            frame = frame + 1
            if frame == 2 then video.screenshot("shot.png") end
            if frame == 3 then states.pop() end
            return true
          end,
          render = function()
            {render}
            return true
          end,
        }})
        states.push("scene")
    """


class LiveGame:
    """A running game whose standard output is read line by line as it comes
    (the game should call io.stdout:setvbuf("line"))."""

    def __init__(self, folder, proc):
        self.folder = folder
        self.proc = proc
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_for(self, pattern, timeout=10, since=0):
        """Waits until a line matches pattern (a regular expression); returns it.
        since: how many of the first lines to pass over."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            seen = since
            while True:
                for line in self.lines[seen:]:
                    if regex.search(line):
                        return line
                seen = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and seen == len(self.lines):
                    raise AssertionError("no line matching %r; got %r" % (pattern, self.lines[-20:]))
                self._cond.wait(min(left, 0.1))

    def kill(self):
        """Ends the game if it still runs and closes its streams."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if not stream.closed:
                stream.close()

    def finish(self, timeout=20):
        """Waits for the game to end and returns its Run."""
        self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        stderr = self.proc.stderr.read()
        self.kill()
        done = subprocess.CompletedProcess(self.proc.args, self.proc.returncode,
                                           "\n".join(self.lines) + "\n", stderr)
        return Run(self.folder, done)


class Xvfb:
    """A virtual X display for window tests, started once per test class."""

    def __init__(self, *options):
        """options: more of Xvfb's own (such as "-extension", "GLX")."""
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-noreset",
             "-nolisten", "tcp", *options], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class WindowManager:
    """JWM with an empty configuration on a display: going full screen is a
    request that the window manager grants (without one, X leaves the
    window as it is)."""

    def __init__(self, display):
        fd, self.config = tempfile.mkstemp(suffix=".jwmrc")
        with os.fdopen(fd, "w") as f:
            f.write('<?xml version="1.0"?><JWM></JWM>\n')
        env = dict(os.environ, DISPLAY=display)
        self.proc = subprocess.Popen(["jwm", "-f", self.config], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Running once it has announced itself on the root window.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                 capture_output=True, text=True).stdout
            if "window id" in out:
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the window manager did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        os.remove(self.config)


class WindowTest(GameTest):
    """Game tests with a real window on a private Xvfb display (Mesa's
    software OpenGL), with SDL's audio off. LeakSanitizer is off in a
    sanitizer build: the X, GL and Mesa libraries keep allocations until exit;
    the engine's own blocks are still checked ("memory.txt")."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        asan = os.environ.get("ASAN_OPTIONS", "")
        # No D-Bus: SDL's game controller start may reach for a session bus,
        # and with none set libdbus autolaunches one on the X display, a
        # start that now and then never answers (the game hangs in pad
        # start-up). An address that does not exist fails at once.
        cls.env = {"DISPLAY": cls.xvfb.display, "SDL_AUDIODRIVER": "dummy",
                   "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/tarnix-test-bus",
                   "LIBGL_ALWAYS_SOFTWARE": "1",
                   "ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"}

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10,
                       env=self.game_env())

    def window_id(self, caption):
        # Only a mapped window can take the focus: a window found by name
        # before SDL maps it makes "windowfocus" fail with BadMatch.
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", caption],
                             capture_output=True, text=True, check=True, timeout=10,
                             env=self.game_env())
        return out.stdout.split()[0]


def read_png(path):
    """Decodes an 8-bit RGB or RGBA PNG into (width, height, rows of (r, g, b, a))."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color_type = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color_type in (2, 6), "unsupported PNG"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if color_type == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            up_left = prev[i - channels] if i >= channels else 0
            if filter_type == 1:
                line[i] = (line[i] + left) & 255
            elif filter_type == 2:
                line[i] = (line[i] + up) & 255
            elif filter_type == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif filter_type == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * channels:x * channels + channels]) + ((255,) if channels == 3
                                                                           else ())
                     for x in range(width)])
        prev = line
    return width, height, rows


def write_png(path, width, height, pixel):
    """Writes an RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    raw = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y))
                   for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                                      0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
