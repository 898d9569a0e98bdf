"""Image files that tex.load refuses, and why: damaged or cut TGA files,
stb_image's reasons passed whole, sizes the GPU cannot take, and paths that
are not files. Each refusal is the fatal error naming the file."""
import os
import re
import struct
import zlib

from tarnix_test import END_GAME, WindowTest, write_png


def tga(width, height, image_type, body, bpp=32):
    """A TGA file: the 18-byte header (bottom-up rows) and the given body."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, bpp,
                       8) + body


PIXEL = bytes([0, 0, 255, 255])  # opaque red, stored blue, green, red, alpha
PLAIN_4x4 = tga(4, 4, 2, PIXEL * 16)
# Run-length: 16 red pixels as one repeated packet of 12 and one raw packet of 4.
RLE_4x4 = tga(4, 4, 10, bytes([0x80 | 11]) + PIXEL + bytes([3]) + PIXEL * 4)


def png_with_chunk(path, kind):
    """A valid 4 x 4 PNG with an extra critical chunk before its data."""
    write_png(path, 4, 4, lambda x, y: (255, 0, 0, 255))
    with open(path, "rb") as f:
        data = f.read()
    body = b"x"
    chunk = (struct.pack(">I", len(body)) + kind + body +
             struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    at = data.index(b"IDAT") - 4
    with open(path, "wb") as f:
        f.write(data[:at] + chunk + data[at:])


def png_claiming(path, length):
    """A valid 4 x 4 PNG whose data chunk claims length bytes."""
    write_png(path, 4, 4, lambda x, y: (255, 0, 0, 255))
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"IDAT") - 4
    with open(path, "wb") as f:
        f.write(data[:at] + struct.pack(">I", length) + data[at + 4:])
    return at + 12 + length, len(data)


def write(data):
    def make(path):
        with open(path, "wb") as f:
            f.write(data)
    return make


class ImageFilesTest(WindowTest):
    def load(self, name, make):
        folder = self.make_game('video.init(64, 64, "img") tex.load("%s")\n' % name + END_GAME)
        make(os.path.join(folder, name))
        return self.run_in(folder)

    def test_whole_tga_files_load(self):
        for name, data in {"plain.tga": PLAIN_4x4, "rle.tga": RLE_4x4}.items():
            with self.subTest(name=name):
                run = self.load(name, write(data))
                self.assertEqual(run.code, 0, run.log)
                self.assertNotIn("ERROR", run.log)

    def test_refused_files_name_the_file_and_the_cause(self):
        cases = {
            "cut-plain.tga": (write(PLAIN_4x4[:18 + 40]),
                              "ERROR: Unable to decode image cut-plain.tga: the TGA data is cut "
                              "short (82 bytes needed, the file has 58)\n"),
            "cut-rle.tga": (write(RLE_4x4[:-3]),
                            "ERROR: Unable to decode image cut-rle.tga: the TGA data is cut "
                            "short (40 bytes needed, the file has 37)\n"),
            "rle-no-packets.tga": (write(RLE_4x4[:18 + 5]),
                                   "ERROR: Unable to decode image rle-no-packets.tga: the TGA "
                                   "data is cut short"),
            "header-only.tga": (write(tga(4096, 4096, 2, b"")),
                                "ERROR: Unable to decode image header-only.tga: the TGA data is "
                                "cut short (67108882 bytes needed, the file has 18)\n"),
            "chunk.png": (lambda p: png_with_chunk(p, b"IDA\x00"),
                          "ERROR: Unable to decode image chunk.png: IDA\\x00 PNG chunk not "
                          "known\n"),
            "npot.png": (lambda p: write_png(p, 100, 50, lambda x, y: (0, 0, 0, 255)),
                         "ERROR: Texture dimensions is not power of 2: npot.png is 100x50 "
                         "(sides must be powers of two, e.g. 128x64)\n"),
            "folder.png": (os.mkdir, "ERROR: Unable to open file folder.png: is a directory\n"),
        }
        for name, (make, message) in cases.items():
            with self.subTest(name=name):
                run = self.load(name, make)
                self.assertEqual(run.code, 1, run.log)
                self.assertIn(message, run.log)

    def test_a_png_chunk_longer_than_the_file_asks_for_no_memory(self):
        sizes = []
        run = self.load("claims.png", lambda p: sizes.extend(png_claiming(p, 0x74660000)))
        self.assertEqual(run.code, 1, run.log)
        self.assertIn("ERROR: Unable to decode image claims.png: the PNG data is cut short "
                      "(%d bytes needed, the file has %d)\n" % tuple(sizes), run.log)
        self.assertNotIn("memory", run.log.lower())

    def test_a_texture_larger_than_the_gpu_takes(self):
        run = self.load("wide.png", lambda p: write_png(p, 32768, 1, lambda x, y: (0, 0, 0, 255)))
        self.assertEqual(run.code, 1, run.log)
        self.assertRegex(run.log, r"ERROR: Unable to load texture wide\.png: it is 32768x1, and "
                                  r"this OpenGL driver takes at most (\d+)x\1\n")
        self.assertNotIn("OpenGl error", run.log)


if __name__ == "__main__":
    import unittest
    unittest.main()
