#!/usr/bin/env python3
"""Makes the images and sounds of examples/hello: sprite PNGs drawn in code,
a sound effect as PCM WAV, and a short looping tune encoded to Ogg Vorbis with
oggenc (vorbis-tools). The font comes from bftbake.

Usage: tools/make_hello_assets.py OUT_DIR
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

RATE = 22050


def write_png(path, size, pixel):
    """An RGBA PNG of size x size pixels; pixel(x, y) gives (r, g, b, a)."""
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in pixel(x, y))
                    for y in range(size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def player(x, y):
    """A round, friendly blob with two eyes, white so tints colour it."""
    dx, dy = x - 15.5, y - 17.5
    if dx * dx / 15.0 ** 2 + dy * dy / 13.0 ** 2 > 1:
        return (0, 0, 0, 0)
    for ex in (10.5, 20.5):
        if (x - ex) ** 2 + (y - 13.5) ** 2 < 6:
            return (20, 20, 40, 255)
    shade = int(255 - 60 * max(0.0, dy / 13.0))
    return (shade, shade, shade, 255)


def target(x, y):
    """Concentric rings."""
    d = math.hypot(x - 31.5, y - 31.5)
    if d > 31:
        return (0, 0, 0, 0)
    return (255, 255, 255, 255) if int(d / 6) % 2 == 0 else (255, 255, 255, 90)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 30000))
                               for s in samples))


def blip():
    """A short rising chirp."""
    n = int(RATE * 0.15)
    phase, out = 0.0, []
    for i in range(n):
        t = i / n
        phase += 2 * math.pi * (600 + 900 * t) / RATE
        out.append(0.6 * math.sin(phase) * (1 - t))
    return out


def tune():
    """Eight bars of a soft arpeggio that loops seamlessly."""
    notes = [57, 60, 64, 69, 64, 60, 57, 60, 55, 59, 62, 67, 62, 59, 55, 59,
             53, 57, 60, 65, 60, 57, 53, 57, 52, 56, 59, 64, 59, 56, 52, 56]
    step = int(RATE * 0.18)
    out = []
    for note in notes:
        freq = 440 * 2 ** ((note - 69) / 12)
        for i in range(step):
            env = min(1.0, i / 200) * math.exp(-3.0 * i / step)
            out.append(0.35 * env * (math.sin(2 * math.pi * freq * i / RATE) +
                                     0.3 * math.sin(4 * math.pi * freq * i / RATE)))
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "player.png"), 32, player)
    write_png(os.path.join(out, "target.png"), 64, target)
    write_wav(os.path.join(out, "blip.wav"), blip())
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "tune.wav")
        write_wav(raw, tune())
        subprocess.run(["oggenc", "--quiet", "-q", "0", "-o", os.path.join(out, "music.ogg"), raw],
                       check=True)


if __name__ == "__main__":
    main()
