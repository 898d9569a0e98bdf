"""Writes BTM tilemap files for the tests: the engine's binary tilemap format,
its blocks as LZ streams made of literals only (a valid stream that any
reader must expand)."""
import struct


def lz(data):
    """An LZ stream of data: the length, then groups of eight literals."""
    out = bytearray(struct.pack("<I", len(data)))
    for i in range(0, len(data), 8):
        out += b"\x00" + data[i:i + 8]
    return bytes(out)


def block(data):
    stream = lz(data)
    return struct.pack("<I", len(stream)) + stream


def mask(width, height, solid):
    """The collision mask of a width x height map with the (col, row) cells of solid set."""
    bits = bytearray((width * height + 7) // 8)
    for col, row in solid:
        i = row * width + col
        bits[i // 8] |= 0x80 >> (i % 8)
    return bytes(bits)


def value(tileset, tile):
    return tileset << 10 | tile


def btm(tile_size, width, height, tilesets=(), objects=(), layers=(), solid=(),
        magic=b"BTM0", collision=None, layer_blocks=None):
    """tilesets: [(texture name, [(frame duration, first, last)])];
    objects: [(id, x, y)] in tiles; layers: [(name, {(col, row): value})];
    layer_blocks / collision replace the blocks' contents (damaged files)."""
    tw, th = tile_size
    out = bytearray(magic + struct.pack("<HHIII", tw, th, width, height, len(tilesets)))
    for name, anims in tilesets:
        name = name.encode() if isinstance(name, str) else name
        out += struct.pack("<I", len(name)) + name + struct.pack("<I", len(anims))
        for anim in anims:
            out += struct.pack("<III", *anim)
    out += struct.pack("<I", len(objects))
    for obj in objects:
        out += struct.pack("<III", *obj)
    out += struct.pack("<I", len(layers))
    for i, (name, cells) in enumerate(layers):
        tiles = bytearray(width * height * 2)
        for (col, row), v in cells.items():
            struct.pack_into("<H", tiles, 2 * (row * width + col), v)
        if layer_blocks and i in layer_blocks:
            tiles = layer_blocks[i]
        out += struct.pack("<I", len(name)) + name.encode() + block(bytes(tiles))
    out += block(mask(width, height, solid) if collision is None else collision)
    return bytes(out)
