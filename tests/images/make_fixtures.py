#!/usr/bin/python3
"""Writes the picture fixtures and Pillow's expected RGBA bytes into fixtures/.

Run with Debian's /usr/bin/python3 (python3-pil 9.4): the expected bytes are Pillow's own output.
The tests only read the files this writes, so they need no Python.

  fixtures/<name>.<ext>       a source picture
  fixtures/<name>.rgba        Image.open(source).convert("RGBA").tobytes()
  fixtures/resample/*.rgba    Image.resize() results, named <source>_<w>x<h>_<filter>.rgba
  fixtures/MANIFEST           one line per case: kind, file, width, height [, filter, source]
"""

import io
import math
import os
import random
import struct
import zlib

import PIL
from PIL import Image

assert PIL.__version__ == "9.4.0", PIL.__version__

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
manifest = []


def pattern(w, h, seed, alpha=True):
    """Gradients with noise, a fully transparent corner that still holds colour, soft edges."""
    rnd = random.Random(seed)
    im = Image.new("RGBA", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            r = (x * 255) // max(1, w - 1)
            g = (y * 255) // max(1, h - 1)
            b = (x * y * 7 + rnd.randrange(64)) % 256
            a = 255
            if alpha:
                if x < w // 4 and y < h // 4:
                    a = 0
                elif x >= w - 3 or y >= h - 3:
                    a = rnd.choice((0, 1, 37, 128, 200, 254, 255))
                elif (x + y) % 11 == 0:
                    a = 90
            px[x, y] = (r, g, b, a)
    return im


def write(name, data):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def decode_case(name, data):
    """A source file and what Pillow decodes from it."""
    write(name, data)
    im = Image.open(io.BytesIO(data))
    rgba = im.convert("RGBA")
    base = os.path.splitext(name)[0]
    write(base + ".rgba", rgba.tobytes())
    manifest.append(f"decode {name} {rgba.width} {rgba.height}")


def saved(im, fmt, **options):
    buf = io.BytesIO()
    im.save(buf, fmt, **options)
    return buf.getvalue()


# ---------------------------------------------------------------- hand-made containers

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png16_rgba(w, h, seed):
    rnd = random.Random(seed)
    raw = b""
    for y in range(h):
        raw += b"\0" + b"".join(struct.pack(">HHHH", *(rnd.randrange(65536) for _ in range(4)))
                                for _ in range(w))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def png_gray(w, h, bits, seed):
    rnd = random.Random(seed)
    stride = (w * bits + 7) // 8
    raw = b"".join(b"\0" + bytes(rnd.randrange(256) for _ in range(stride)) for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, 0, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def png_interlaced(im):
    """An 8-bit RGBA PNG in Adam7 order (Pillow writes no interlaced PNG)."""
    w, h = im.size
    px = im.load()
    raw = b""
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                           (1, 0, 2, 2), (0, 1, 1, 2)):
        xs = range(x0, w, dx)
        for y in range(y0, h, dy) if len(xs) else ():
            raw += b"\0" + bytes(c for x in xs for c in px[x, y])
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 1))
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def tiff_file(im, blocks_of, layout):
    """An uncompressed little-endian 8-bit RGB TIFF (Pillow writes neither tiles nor planes).
    blocks_of(rgb bytes, w, h) gives the strips or tiles; layout(offsets, counts) their tags."""
    w, h = im.size
    out = bytearray(b"II*\0\0\0\0\0")
    offsets, counts = [], []
    for block in blocks_of(im.convert("RGB").tobytes(), w, h):
        offsets.append(len(out))
        counts.append(len(block))
        out += block + b"\0" * (len(block) % 2)
    tags = {256: (4, [w]), 257: (4, [h]), 258: (3, [8, 8, 8]), 259: (3, [1]), 262: (3, [2]),
            277: (3, [3])}
    tags.update(layout(offsets, counts))
    entries = b""
    for tag in sorted(tags):
        kind, values = tags[tag]
        raw = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        if len(raw) <= 4:
            field = raw.ljust(4, b"\0")
        else:
            field = struct.pack("<I", len(out))
            out += raw
        entries += struct.pack("<HHI", tag, kind, len(values)) + field
    out[4:8] = struct.pack("<I", len(out))
    out += struct.pack("<H", len(tags)) + entries + b"\0\0\0\0"
    return bytes(out)


def tiff_strips(im, rows):
    def blocks(rgb, w, h):
        return [rgb[y * w * 3:min(h, y + rows) * w * 3] for y in range(0, h, rows)]
    return tiff_file(im, blocks, lambda o, c: {273: (4, o), 278: (4, [rows]), 279: (4, c)})


def tiff_tiles(im, side):
    def blocks(rgb, w, h):
        tiles = []
        for ty in range(0, h, side):
            for tx in range(0, w, side):
                tile = b""
                for y in range(ty, ty + side):
                    row = rgb[y * w * 3 + tx * 3:y * w * 3 + min(w, tx + side) * 3] if y < h else b""
                    tile += row.ljust(side * 3, b"\0")
                tiles.append(tile)
        return tiles
    return tiff_file(im, blocks, lambda o, c: {322: (3, [side]), 323: (3, [side]), 324: (4, o),
                                               325: (4, c)})


def tiff_planes(im):
    def blocks(rgb, w, h):
        return [rgb[c::3] for c in range(3)]
    return tiff_file(im, blocks, lambda o, c: {273: (4, o), 278: (4, [im.height]), 279: (4, c),
                                               284: (3, [2])})


def dib(im, bits, for_icon, palette=None, top_down=False, bitfields=None):
    """A BITMAPINFOHEADER DIB (without file header). For icons the height is doubled and the
    AND mask (1 = transparent where alpha < 128) follows the colour rows."""
    w, h = im.size
    rgba = im.convert("RGBA")
    px = rgba.load()
    stride = ((w * bits + 31) // 32) * 4
    rows = []
    for y in range(h):
        row = bytearray(stride)
        for x in range(w):
            r, g, b, a = px[x, y]
            if bits == 32:
                row[x * 4:x * 4 + 4] = bytes((b, g, r, a))
            elif bits == 24:
                row[x * 3:x * 3 + 3] = bytes((b, g, r))
            elif bits == 16:
                v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                row[x * 2:x * 2 + 2] = struct.pack("<H", v)
            else:
                index = palette.index((r, g, b))
                per = 8 // bits
                row[x // per] |= index << (8 - bits * (x % per + 1))
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    data = b"".join(rows)
    if for_icon:
        mstride = ((w + 31) // 32) * 4
        mrows = []
        for y in range(h):
            row = bytearray(mstride)
            for x in range(w):
                if px[x, y][3] < 128:
                    row[x // 8] |= 0x80 >> (x % 8)
            mrows.append(bytes(row))
        mrows.reverse()
        data += b"".join(mrows)
    height = h * 2 if for_icon else h
    if top_down:
        height = -height
    compression = 3 if bitfields else 0
    colors = len(palette) if palette else 0
    header = struct.pack("<IiiHHIIiiII", 40, w, height, 1, bits, compression, len(data), 2835,
                         2835, colors, 0)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette) if palette else b""
    masks = b"".join(struct.pack("<I", m) for m in bitfields) if bitfields else b""
    return header + masks + pal, data


def bmp_file(im, bits, **kw):
    header, data = dib(im, bits, False, **kw)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + data


def ico_file(entries):
    """entries: (width, height, bpp, payload bytes)."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for w, h, bpp, payload in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bpp, len(payload),
                           offset + len(body))
        body += payload
    return out + body


def quantised(im, colors):
    """An RGBA picture whose colours come from a small palette, alpha 0 or 255."""
    rgb = im.convert("RGB").quantize(colors).convert("RGB")
    out = Image.new("RGBA", im.size)
    out.paste(rgb)
    out.putalpha(im.getchannel("A").point(lambda a: 255 if a >= 128 else 0))
    return out, sorted(set(rgb.getdata()))


def icon_bmp(im, bits):
    if bits in (1, 4, 8):
        im, pal = quantised(im, 1 << bits)
        header, data = dib(im, bits, True, palette=pal)
    else:
        header, data = dib(im, bits, True)
    return header + data


# ---------------------------------------------------------------- decoding fixtures

def decode_fixtures():
    src = pattern(29, 19, 1)
    opaque = pattern(29, 19, 2, alpha=False).convert("RGB")

    decode_case("png_rgba.png", saved(src, "PNG"))
    decode_case("png_rgb.png", saved(opaque, "PNG"))
    decode_case("png_palette_trns.png", saved(src.quantize(16, method=Image.Quantize.FASTOCTREE),
                                              "PNG"))
    decode_case("png_gray8.png", saved(opaque.convert("L"), "PNG"))
    decode_case("png_gray_alpha.png", saved(src.convert("LA"), "PNG"))
    decode_case("png_gray1.png", saved(opaque.convert("1"), "PNG"))
    decode_case("png_gray4.png", png_gray(11, 6, 4, 15))
    decode_case("png_gray2.png", png_gray(11, 6, 2, 16))
    decode_case("png_rgba16.png", png16_rgba(7, 5, 3))
    decode_case("png_interlaced.png", png_interlaced(src))

    big = pattern(61, 37, 4, alpha=False).convert("RGB")
    decode_case("jpeg_420.jpg", saved(big, "JPEG", quality=80))
    decode_case("jpeg_444.jpg", saved(big, "JPEG", quality=95, subsampling=0))
    decode_case("jpeg_progressive.jpg", saved(big, "JPEG", progressive=True))
    decode_case("jpeg_gray.jpg", saved(big.convert("L"), "JPEG"))
    decode_case("jpeg_cmyk.jpg", saved(big.convert("CMYK"), "JPEG"))

    pal = src.convert("RGB").quantize(32)
    gif_t = pal.copy()
    gif_t.info["transparency"] = 3
    decode_case("gif_transparent.gif", saved(gif_t, "GIF", transparency=3))
    decode_case("gif_interlaced.gif", saved(pal, "GIF", interlace=True))
    frames = [pal, pal.rotate(90, expand=False)]
    decode_case("gif_animated.gif", saved(frames[0], "GIF", save_all=True,
                                          append_images=frames[1:]))
    decode_case("gif_gray.gif", saved(opaque.convert("L"), "GIF"))

    decode_case("bmp_24.bmp", saved(opaque, "BMP"))
    decode_case("bmp_8.bmp", saved(pal.convert("P"), "BMP"))
    decode_case("bmp_1.bmp", saved(opaque.convert("1"), "BMP"))
    decode_case("bmp_gray8.bmp", saved(opaque.convert("L"), "BMP"))
    decode_case("bmp_32.bmp", bmp_file(src, 32))
    decode_case("bmp_32_bgra_bitfields.bmp", v4_bgra_bmp(src))
    q4, pal4 = quantised(src, 16)
    decode_case("bmp_4.bmp", bmp_file(q4, 4, palette=pal4))
    decode_case("bmp_16_565.bmp", bmp_file(opaque, 16, bitfields=(0xF800, 0x7E0, 0x1F)))
    decode_case("bmp_24_top_down.bmp", bmp_file(opaque, 24, top_down=True))

    icon = pattern(32, 32, 5)
    png_entry = saved(pattern(48, 48, 6), "PNG")
    decode_case("ico_png.ico", ico_file([(16, 16, 8, icon_bmp(pattern(16, 16, 7), 8)),
                                         (48, 48, 32, png_entry)]))
    decode_case("ico_bmp32.ico", ico_file([(32, 32, 8, icon_bmp(pattern(32, 32, 8), 8)),
                                           (32, 32, 32, icon_bmp(icon, 32)),
                                           (16, 16, 32, saved(pattern(16, 16, 9), "PNG"))]))
    decode_case("ico_bmp8.ico", ico_file([(20, 20, 8, icon_bmp(pattern(20, 20, 10), 8)),
                                          (16, 16, 32, icon_bmp(pattern(16, 16, 11), 32))]))
    decode_case("ico_bmp4.ico", ico_file([(13, 11, 4, icon_bmp(pattern(13, 11, 12), 4))]))
    decode_case("ico_bmp1.ico", ico_file([(40, 9, 1, icon_bmp(pattern(40, 9, 13), 1))]))
    decode_case("ico_bmp24.ico", ico_file([(13, 7, 24, icon_bmp(pattern(13, 7, 14), 24))]))

    decode_case("webp_lossless.webp", saved(src, "WEBP", lossless=True))
    decode_case("webp_lossy.webp", saved(big, "WEBP", quality=70))
    decode_case("webp_lossy_alpha.webp", saved(src, "WEBP", quality=70))
    decode_case("webp_animated.webp", saved(src, "WEBP", save_all=True,
                                            append_images=[src.rotate(90)], lossless=True))

    decode_case("tiff_rgb_raw.tif", saved(opaque, "TIFF"))
    decode_case("tiff_rgba_lzw.tif", saved(src, "TIFF", compression="tiff_lzw"))
    decode_case("tiff_gray_deflate.tif", saved(opaque.convert("L"), "TIFF",
                                               compression="tiff_adobe_deflate"))
    decode_case("tiff_palette.tif", saved(pal, "TIFF"))
    decode_case("tiff_bilevel_g4.tif", saved(opaque.convert("1"), "TIFF", compression="group4"))
    decode_case("tiff_cmyk.tif", saved(opaque.convert("CMYK"), "TIFF"))
    decode_case("tiff_jpeg.tif", saved(big, "TIFF", compression="jpeg"))
    decode_case("tiff_la.tif", saved(src.convert("LA"), "TIFF", compression="packbits"))
    decode_case("tiff_strips.tif", tiff_strips(opaque, 4))
    decode_case("tiff_tiled.tif", tiff_tiles(opaque, 16))
    decode_case("tiff_planar.tif", tiff_planes(opaque))


def v4_bgra_bmp(im):
    """A BITMAPV4HEADER 32-bit BMP whose masks name an alpha channel."""
    w, h = im.size
    px = im.load()
    data = b"".join(bytes((px[x, y][2], px[x, y][1], px[x, y][0], px[x, y][3]))
                    for y in reversed(range(h)) for x in range(w))
    header = struct.pack("<IiiHHIIiiII", 108, w, h, 1, 32, 3, len(data), 2835, 2835, 0, 0)
    header += struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    header += b"sRGB" + b"\0" * (108 - len(header) - 4)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + data


# ---------------------------------------------------------------- resampling fixtures

FILTERS = {"bicubic": Image.Resampling.BICUBIC, "lanczos": Image.Resampling.LANCZOS}


def resample_fixtures():
    sources = {"small": pattern(23, 17, 20), "large": pattern(200, 150, 21),
               "opaque": pattern(160, 90, 22, alpha=False)}
    for name, im in sources.items():
        write(f"resample/{name}.rgba", im.tobytes())
        manifest.append(f"source resample/{name}.rgba {im.width} {im.height}")
    cases = {
        "small": [(9, 7), (41, 30), (1, 5), (7, 1), (1, 1), (23, 9), (11, 17), (23, 40), (60, 8),
                  (2, 2)],
        "large": [(130, 97), (200, 61)],
        "opaque": [(107, 60), (333, 41)],
    }
    for name, sizes in cases.items():
        im = sources[name]
        for w, h in sizes:
            for fname, f in FILTERS.items():
                out = im.resize((w, h), f)
                file = f"resample/{name}_{w}x{h}_{fname}.rgba"
                write(file, out.tobytes())
                manifest.append(f"resample {file} {w} {h} {fname} resample/{name}.rgba")


def main():
    decode_fixtures()
    resample_fixtures()
    write("MANIFEST", ("\n".join(manifest) + "\n").encode())


if __name__ == "__main__":
    main()
