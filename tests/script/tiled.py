"""Writes maps as the Tiled editor saves them, for the tiled2btm tests: TMX
(XML, optionally gzip-compressed) and Tiled's JSON, with embedded or external
tilesets (.tsx, .tsj), layer data as CSV, base64, base64 compressed with zlib,
gzip or zstd, or TMX's <tile> elements; finite and infinite (chunked) maps.

A map is a plain dict:
  {"width", "height", "tile": (w, h), "orientation", "infinite",
   "tilesets": [tileset], "layers": [layer]}
tileset: {"name", "firstgid", "image", "imagesize": (w, h), "columns", "count",
          "spacing", "margin", "tile": (w, h) (default: the map's), "offset": (x, y),
          "trans": "rrggbb", "external": None or "file.tsx"/"file.tsj",
          "tiles": {id: {"animation": [(tileid, ms)], "props": [prop], "image": (file, w, h)}}}
layer: {"kind": "tile", "name", "cells": {(col, row): gid}, "visible", "opacity", "offset": (x, y),
        "tint": "#aarrggbb"}
       {"kind": "group", "name", "layers": [layer], "visible", "opacity", "tint"}
       {"kind": "objects", "name", "objects": [object], "visible"}
       {"kind": "image", "name", "visible"}
object: {"id", "name", "type", "x", "y", "width", "height", "gid", "shape"
         ("rectangle", "point", "ellipse", "polygon", "text"), "points": [(x, y)],
         "text", "props": [prop], "template": "file.tx"}
prop: (name, type, value), a class property's value a list of props.
"""
import base64
import gzip
import json
import os
import subprocess
import zlib
from xml.sax.saxutils import quoteattr, escape

FLIP_H, FLIP_V, FLIP_D = 0x80000000, 0x40000000, 0x20000000


def compress(data, compression):
    if compression == "zlib":
        return zlib.compress(data)
    if compression == "gzip":
        return gzip.compress(data)
    if compression == "zstd":
        return subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True,
                              check=True).stdout
    return data


def encode(gids, encoding, compression):
    """The text of a data element: CSV or base64 of little-endian uint32s."""
    if encoding == "csv":
        return ",".join(str(g) for g in gids)
    raw = b"".join(g.to_bytes(4, "little") for g in gids)
    return base64.b64encode(compress(raw, compression)).decode()


def grid(cells, x0, y0, w, h):
    return [cells.get((x0 + x, y0 + y), 0) for y in range(h) for x in range(w)]


def chunks(cells, size=16):
    """The chunks of an infinite layer: size x size blocks at multiples of
    size, those holding a tile (as Tiled writes them)."""
    keys = sorted({(c // size * size, r // size * size) for (c, r) in cells})
    return [(x, y, size, size) for (x, y) in sorted(keys, key=lambda k: (k[1], k[0]))]


# --- XML ---

def xml_props(props, indent="   "):
    if not props:
        return ""
    out = indent + "<properties>\n"
    for name, kind, value in props:
        if kind == "class":
            out += (indent + ' <property name=%s type="class">\n' % quoteattr(name) +
                    xml_props(value, indent + "  ") + indent + " </property>\n")
        else:
            out += indent + " <property name=%s type=%s value=%s/>\n" % (
                quoteattr(name), quoteattr(kind), quoteattr(str(value)))
    return out + indent + "</properties>\n"


def tsx_body(ts, m):
    tw, th = ts.get("tile", m["tile"])
    attrs = 'name=%s tilewidth="%d" tileheight="%d" tilecount="%d" columns="%d"' % (
        quoteattr(ts["name"]), tw, th, ts["count"], ts.get("columns", 0))
    if ts.get("spacing"):
        attrs += ' spacing="%d"' % ts["spacing"]
    if ts.get("margin"):
        attrs += ' margin="%d"' % ts["margin"]
    out = attrs + ">\n"
    if ts.get("offset"):
        out += ' <tileoffset x="%d" y="%d"/>\n' % ts["offset"]
    if ts.get("image"):
        trans = ' trans="%s"' % ts["trans"] if ts.get("trans") else ""
        out += ' <image source=%s%s width="%d" height="%d"/>\n' % (
            quoteattr(ts["image"]), trans, *ts["imagesize"])
    for tid, info in sorted(ts.get("tiles", {}).items()):
        out += ' <tile id="%d">\n' % tid
        out += xml_props(info.get("props"), "  ")
        if info.get("image"):
            out += '  <image source=%s width="%d" height="%d"/>\n' % (
                quoteattr(info["image"][0]), info["image"][1], info["image"][2])
        if info.get("animation"):
            out += "  <animation>\n" + "".join(
                '   <frame tileid="%d" duration="%d"/>\n' % f for f in info["animation"]) + \
                "  </animation>\n"
        out += " </tile>\n"
    return out + "</tileset>\n"


def xml_data(layer, m, encoding, compression):
    enc = "" if encoding == "xml" else ' encoding="%s"' % encoding
    if compression and encoding == "base64":
        enc += ' compression="%s"' % compression

    def body(gids):
        if encoding == "xml":
            return "".join('<tile gid="%d"/>' % g for g in gids)
        return encode(gids, encoding, compression)
    cells = layer["cells"]
    if not m.get("infinite"):
        return "  <data%s>\n%s\n  </data>\n" % (enc, body(grid(cells, 0, 0, m["width"],
                                                                  m["height"])))
    out = "  <data%s>\n" % enc
    for x, y, w, h in chunks(cells):
        out += '   <chunk x="%d" y="%d" width="%d" height="%d">%s</chunk>\n' % (
            x, y, w, h, body(grid(cells, x, y, w, h)))
    return out + "  </data>\n"


def common_attrs(layer):
    out = ' name=%s' % quoteattr(layer["name"])
    if not layer.get("visible", True):
        out += ' visible="0"'
    if layer.get("opacity", 1) != 1:
        out += ' opacity="%r"' % layer["opacity"]
    if layer.get("offset"):
        out += ' offsetx="%r" offsety="%r"' % layer["offset"]
    if layer.get("tint"):
        out += ' tintcolor="%s"' % layer["tint"]
    return out


def xml_object(o):
    """An <object> element; a template's object has no id and no position."""
    attrs = ' id="%d"' % o["id"] if "id" in o else ""
    for key in ("name", "type"):
        if o.get(key):
            attrs += " %s=%s" % (key, quoteattr(o[key]))
    if o.get("gid"):
        attrs += ' gid="%d"' % o["gid"]
    if "x" in o:
        attrs += ' x="%r" y="%r"' % (o["x"], o["y"])
    if o.get("width") or o.get("height"):
        attrs += ' width="%r" height="%r"' % (o.get("width", 0), o.get("height", 0))
    if o.get("template"):
        attrs += ' template=%s' % quoteattr(o["template"])
    inner = xml_props(o.get("props"), "   ")
    shape = o.get("shape", "rectangle")
    if shape in ("point", "ellipse"):
        inner += "   <%s/>\n" % shape
    elif shape in ("polygon", "polyline"):
        inner += '   <%s points="%s"/>\n' % (shape, " ".join("%r,%r" % p for p in o["points"]))
    elif shape == "text":
        inner += "   <text>%s</text>\n" % escape(o["text"])
    return "  <object%s>\n%s  </object>\n" % (attrs, inner) if inner else \
        "  <object%s/>\n" % attrs


def xml_layers(layers, m, encoding, compression, ids):
    out = ""
    for layer in layers:
        ids[0] += 1
        kind = layer["kind"]
        if kind == "tile":
            size = "" if m.get("infinite") else ' width="%d" height="%d"' % (m["width"], m["height"])
            out += ' <layer id="%d"%s%s>\n' % (ids[0], common_attrs(layer), size)
            out += xml_data(layer, m, encoding, compression) + " </layer>\n"
        elif kind == "group":
            out += ' <group id="%d"%s>\n' % (ids[0], common_attrs(layer))
            out += xml_layers(layer["layers"], m, encoding, compression, ids) + " </group>\n"
        elif kind == "objects":
            out += ' <objectgroup id="%d"%s>\n' % (ids[0], common_attrs(layer))
            out += "".join(xml_object(o) for o in layer["objects"]) + " </objectgroup>\n"
        elif kind == "image":
            out += ' <imagelayer id="%d"%s>\n  <image source="sky.png" width="16" height="16"/>\n' \
                   ' </imagelayer>\n' % (ids[0], common_attrs(layer))
    return out


def write_tmx(folder, name, m, encoding="csv", compression=None, gz=False):
    """Writes folder/name (and the external tilesets); returns the map's path."""
    tw, th = m["tile"]
    out = '<?xml version="1.0" encoding="UTF-8"?>\n'
    out += ('<map version="1.8" tiledversion="1.8.2" orientation="%s" renderorder="right-down" '
            'width="%d" height="%d" tilewidth="%d" tileheight="%d" infinite="%d">\n' % (
                m.get("orientation", "orthogonal"), m["width"], m["height"], tw, th,
                1 if m.get("infinite") else 0))
    for ts in m["tilesets"]:
        if ts.get("external"):
            out += ' <tileset firstgid="%d" source=%s/>\n' % (ts["firstgid"],
                                                              quoteattr(ts["external"]))
            write_tileset(folder, ts, m)
        else:
            out += ' <tileset firstgid="%d" %s' % (ts["firstgid"], tsx_body(ts, m).replace(
                "\n<", "\n <").replace("</tileset>", " </tileset>"))
    out += xml_layers(m["layers"], m, encoding, compression, [0])
    out += "</map>\n"
    path = os.path.join(folder, name)
    data = out.encode()
    with open(path, "wb") as f:
        f.write(gzip.compress(data) if gz else data)
    return path


# --- JSON ---

def json_props(props):
    out = []
    for name, kind, value in props or []:
        if kind == "class":
            out.append({"name": name, "type": "class", "propertytype": name,
                        "value": json_class_value(value)})
        else:
            v = {"int": int, "float": float, "bool": lambda s: str(s) == "true"}.get(
                kind, str)(value)
            out.append({"name": name, "type": kind, "value": v})
    return out


def json_class_value(props):
    return {name: json_class_value(value) if kind == "class" else value
            for name, kind, value in props}


def json_tileset(ts, m):
    tw, th = ts.get("tile", m["tile"])
    out = {"name": ts["name"], "tilewidth": tw, "tileheight": th, "tilecount": ts["count"],
           "columns": ts.get("columns", 0), "spacing": ts.get("spacing", 0),
           "margin": ts.get("margin", 0)}
    if ts.get("offset"):
        out["tileoffset"] = {"x": ts["offset"][0], "y": ts["offset"][1]}
    if ts.get("image"):
        out.update(image=ts["image"], imagewidth=ts["imagesize"][0],
                   imageheight=ts["imagesize"][1])
        if ts.get("trans"):
            out["transparentcolor"] = "#" + ts["trans"]
    tiles = []
    for tid, info in sorted(ts.get("tiles", {}).items()):
        t = {"id": tid}
        if info.get("props"):
            t["properties"] = json_props(info["props"])
        if info.get("animation"):
            t["animation"] = [{"tileid": a, "duration": d} for a, d in info["animation"]]
        if info.get("image"):
            t.update(image=info["image"][0], imagewidth=info["image"][1],
                     imageheight=info["image"][2])
        tiles.append(t)
    if tiles:
        out["tiles"] = tiles
    return out


def json_data(gids, encoding, compression):
    if encoding == "csv":
        return gids
    return encode(gids, encoding, compression)


def json_object(o):
    """An object; a template instance carries only what it changes, a
    template's object has no id and no position."""
    out = {k: o[k] for k in ("id", "name", "type", "x", "y", "width", "height") if k in o}
    if not o.get("template"):
        out = dict({"name": "", "type": "", "width": 0, "height": 0, "rotation": 0,
                    "visible": True}, **out)
    if o.get("gid"):
        out["gid"] = o["gid"]
    if o.get("template"):
        out["template"] = o["template"]
    shape = o.get("shape", "rectangle")
    if shape in ("point", "ellipse"):
        out[shape] = True
    elif shape in ("polygon", "polyline"):
        out[shape] = [{"x": x, "y": y} for x, y in o["points"]]
    elif shape == "text":
        out["text"] = {"text": o["text"], "wrap": True}
    if o.get("props"):
        out["properties"] = json_props(o["props"])
    return out


def json_layers(layers, m, encoding, compression, ids):
    out = []
    for layer in layers:
        ids[0] += 1
        kind = layer["kind"]
        j = {"id": ids[0], "name": layer["name"], "visible": layer.get("visible", True),
             "opacity": layer.get("opacity", 1), "x": 0, "y": 0}
        if layer.get("offset"):
            j["offsetx"], j["offsety"] = layer["offset"]
        if layer.get("tint"):
            j["tintcolor"] = layer["tint"]
        if kind == "tile":
            j["type"] = "tilelayer"
            if encoding != "csv":
                j["encoding"] = encoding
                if compression:
                    j["compression"] = compression
            cells = layer["cells"]
            if m.get("infinite"):
                j["chunks"] = [{"x": x, "y": y, "width": w, "height": h,
                                "data": json_data(grid(cells, x, y, w, h), encoding, compression)}
                               for x, y, w, h in chunks(cells)]
            else:
                j.update(width=m["width"], height=m["height"],
                         data=json_data(grid(cells, 0, 0, m["width"], m["height"]), encoding,
                                        compression))
        elif kind == "group":
            j["type"] = "group"
            j["layers"] = json_layers(layer["layers"], m, encoding, compression, ids)
        elif kind == "objects":
            j.update(type="objectgroup", draworder="topdown",
                     objects=[json_object(o) for o in layer["objects"]])
        elif kind == "image":
            j.update(type="imagelayer", image="sky.png")
        out.append(j)
    return out


def write_tmj(folder, name, m, encoding="csv", compression=None):
    tw, th = m["tile"]
    doc = {"type": "map", "version": "1.8", "tiledversion": "1.8.2",
           "orientation": m.get("orientation", "orthogonal"), "renderorder": "right-down",
           "width": m["width"], "height": m["height"], "tilewidth": tw, "tileheight": th,
           "infinite": bool(m.get("infinite")), "tilesets": [],
           "layers": json_layers(m["layers"], m, encoding, compression, [0])}
    for ts in m["tilesets"]:
        if ts.get("external"):
            doc["tilesets"].append({"firstgid": ts["firstgid"], "source": ts["external"]})
            write_tileset(folder, ts, m)
        else:
            doc["tilesets"].append(dict(firstgid=ts["firstgid"], **json_tileset(ts, m)))
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        json.dump(doc, f, indent=1)
    return path


def write_tileset(folder, ts, m):
    path = os.path.join(folder, ts["external"])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        if path.endswith(".tsx"):
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<tileset version="1.8" ' +
                    tsx_body(ts, m))
        else:
            json.dump(dict(type="tileset", **json_tileset(ts, m)), f, indent=1)
