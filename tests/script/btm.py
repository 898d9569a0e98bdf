"""Writes BTM tilemap files for the tests: the engine's binary tilemap format,
its blocks as LZ streams made of literals only (a valid stream that any
reader must expand). read_btm reads one back, references and all (for the
converter's output)."""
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


def lz_expand(stream):
    length = struct.unpack_from("<I", stream)[0]
    out, pos = bytearray(), 4
    while len(out) < length:
        flags = stream[pos]
        pos += 1
        for k in range(8):
            if len(out) >= length:
                break
            if flags >> k & 1:
                w = stream[pos] | stream[pos + 1] << 8
                pos += 2
                base = max(0, len(out) - 2048)
                for i in range((w >> 11) + 3):
                    out.append(out[base + (w & 2047) + i])
            else:
                out.append(stream[pos])
                pos += 1
    return bytes(out)


def read_btm(path):
    """The BTM file as a dict: tile, width, height, tilesets [(name, [anim])],
    objects [(id, col, row)], layers [(name, [values])], solid {(col, row)}."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"BTM0"
    tw, th, w, h, nsets = struct.unpack_from("<HHIII", data, 4)
    pos = 20

    def u32():
        nonlocal pos
        pos += 4
        return struct.unpack_from("<I", data, pos - 4)[0]

    def text():
        nonlocal pos
        n = u32()
        pos += n
        return data[pos - n:pos].decode()

    def block():
        nonlocal pos
        n = u32()
        pos += n
        return lz_expand(data[pos - n:pos])
    sets = []
    for _ in range(nsets):
        name = text()
        sets.append((name, [(u32(), u32(), u32()) for _ in range(u32())]))
    objects = [(u32(), u32(), u32()) for _ in range(u32())]
    layers = []
    for _ in range(u32()):
        name = text()
        tiles = block()
        layers.append((name, list(struct.unpack("<%dH" % (w * h), tiles))))
    mask = block()
    solid = {(i % w, i // w) for i in range(w * h) if mask[i // 8] & (0x80 >> (i % 8))}
    assert pos == len(data)
    return dict(tile=(tw, th), width=w, height=h, tilesets=sets, objects=objects, layers=layers,
                solid=solid)
