#!/usr/bin/env python3
"""Writes the picture of an X window dump (XWD, as Xvfb -fbdir keeps its
screen) as a PNG file, with Python's standard library alone.

    docs/xwd_to_png.py SCREEN.xwd OUT.png [--crop X,Y,WIDTH,HEIGHT]

Takes the dumps of true-colour screens (ZPixmap, 16, 24 or 32 bits per
pixel, the colours by the dump's masks), which is what Xvfb writes. With
--crop, only that part of the screen (a window, say), kept within it.
"""

import struct
import sys
import zlib

HEADER_WORDS = 25  # the fixed part of the header, 32-bit words


def fail(message):
    print(f"xwd_to_png: {message}", file=sys.stderr)
    sys.exit(1)


def shift_and_size(mask):
    if mask == 0:
        fail("a colour mask is empty")
    shift = (mask & -mask).bit_length() - 1
    return shift, (mask >> shift).bit_length()


def convert(dump, crop=None):
    if len(dump) < HEADER_WORDS * 4:
        fail("the file is too short for a window dump")
    words = struct.unpack(">25I", dump[: HEADER_WORDS * 4])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask, _bits_per_rgb, _entries,
     colours, *_rest) = words
    if version != 7 or pixmap_format != 2:
        fail(f"not a ZPixmap window dump of version 7 (version {version}, format {pixmap_format})")
    if visual_class not in (4, 5):  # TrueColor, DirectColor
        fail(f"not a true-colour screen (visual class {visual_class})")
    if bits_per_pixel not in (16, 24, 32):
        fail(f"{bits_per_pixel} bits per pixel")
    start = header_size + colours * 12
    if len(dump) < start + bytes_per_line * height:
        fail("the file is cut short")
    step = bits_per_pixel // 8
    endian = "big" if byte_order else "little"
    channels = [shift_and_size(mask) for mask in (red_mask, green_mask, blue_mask)]
    left, top, right, bottom = 0, 0, width, height
    if crop:
        x, y, w, h = crop
        left, top = max(0, min(x, width)), max(0, min(y, height))
        right, bottom = max(left, min(x + w, width)), max(top, min(y + h, height))
        if right == left or bottom == top:
            fail(f"the crop {crop} leaves nothing of the {width} x {height} screen")
    rows = []
    for y in range(top, bottom):
        line = dump[start + y * bytes_per_line + left * step: start + y * bytes_per_line + right * step]
        row = bytearray(b"\0")  # filter: none
        for x in range(0, (right - left) * step, step):
            pixel = int.from_bytes(line[x: x + step], endian)
            for shift, size in channels:
                value = (pixel >> shift) & ((1 << size) - 1)
                row.append(value * 255 // ((1 << size) - 1))
        rows.append(bytes(row))
    return right - left, bottom - top, b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    arguments = sys.argv[1:]
    crop = None
    if len(arguments) == 4 and arguments[2] == "--crop":
        try:
            crop = tuple(int(part) for part in arguments[3].split(","))
        except ValueError:
            crop = ()
        if len(crop) != 4:
            fail("--crop takes X,Y,WIDTH,HEIGHT")
        arguments = arguments[:2]
    if len(arguments) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(arguments[0], "rb") as f:
        width, height, raw = convert(f.read(), crop)
    with open(arguments[1], "wb") as f:
        f.write(png(width, height, raw))
    return 0


if __name__ == "__main__":
    sys.exit(main())
