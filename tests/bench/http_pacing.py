#!/usr/bin/env python3
"""Frame pacing while a large response downloads. A game starts a GET of
50 MB from the tests' loopback server on its first frame and records every
frame's length (the frame clock's step) until 30 frames after the callback
ran. Printed: the frames while the transfer ran, the frame that ran the
callback (it copies the body into a new Lua string), and, as a baseline
under the machine's current load, 100 frames of the same game without a
request.

Usage: http_pacing.py [TARNIX] (default build/tarnix)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "script"))
from http_server import Server  # noqa: E402

SIZE = 50 * 1024 * 1024

# Frame lengths go to stdout as "frames\t<ms> <ms> ...", the callback's frame
# (its index in that list) as "response\tSTATUS\tLENGTH\tINDEX".
GAME = """
io.stdout:setvbuf("line")
local url = %r
local last, after, started
local frames = {}
states.register("download", { update = function()
  local now = time.ms()
  if last then frames[#frames + 1] = now - last end
  last = now
  if not started then
    started = now
    if url == "" then after = -70 else
      http.get(url, function(status, body)
        print("response", status, #body, #frames + 1)
        after = 0
      end)
    end
  end
  if after then
    after = after + 1
    if after == 30 then
      print("frames", table.concat(frames, " "))
      states.pop()
    end
  end
  return true
end })
states.push("download")
"""


def run_game(tarnix, url):
    folder = tempfile.mkdtemp(prefix="tarnix-http-pacing-")
    try:
        os.makedirs(os.path.join(folder, "mirel_scripts"))
        with open(os.path.join(folder, "mirel_scripts", "main.lua"), "w") as f:
            f.write(GAME % url)
        run = subprocess.run([tarnix], cwd=folder, capture_output=True, text=True, timeout=300,
                             env={**os.environ, "TARNIX_ERROR_SCREEN": "0"})
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    lines = {line.split("\t")[0]: line.split("\t")[1:] for line in run.stdout.splitlines()}
    if run.returncode != 0 or "frames" not in lines:
        sys.exit("the game failed:\n" + run.stdout + run.stderr)
    return lines, [int(t) for t in lines["frames"][0].split()]


def summary(name, frames):
    frames = sorted(frames)
    p99 = frames[min(len(frames) - 1, int(len(frames) * 0.99))]
    print("%s: %d frames, median %.1f ms, 99th percentile %d ms, longest %d ms" %
          (name, len(frames), statistics.median(frames), p99, frames[-1]))


def main():
    tarnix = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tarnix")
    server = Server().start()
    try:
        lines, frames = run_game(tarnix, server.url("/bytes/%d" % SIZE))
    finally:
        server.stop()
    status, length, index = lines["response"]
    index = int(index) - 1  # the frame that ended with the callback
    print("response %s, %s bytes, %d ms after the request" %
          (status, length, sum(frames[:index])))
    summary("while downloading", frames[:index])
    print("the callback's frame: %d ms" % frames[index])
    summary("after the callback", frames[index + 1:])
    summary("all", frames)
    _, baseline = run_game(tarnix, "")
    summary("baseline, no request", baseline)


if __name__ == "__main__":
    main()
