#!/usr/bin/env python3
"""Packs square 32-bit RGBA PNG images into one Windows icon file, each image
kept as the PNG it is.

    make_icon.py OUT.ico IMAGE.png...
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data, name):
    # IHDR is the first chunk: width, height, bit depth, colour type.
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"make_icon: {name} is not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or colour != 6:
        sys.exit(f"make_icon: {name} is not 8-bit RGBA (depth {depth}, colour type {colour})")
    if width != height or not 1 <= width <= 256:
        sys.exit(f"make_icon: {name} is {width}x{height}, not square up to 256 pixels")
    return width


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, names = sys.argv[1], sys.argv[2:]
    images = []
    for name in names:
        with open(name, "rb") as f:
            data = f.read()
        images.append((png_size(data, name), data))
    # The directory: reserved 0, type 1 (icon), the count; then one entry per
    # image (a size of 256 is written as 0), each pointing at its bytes.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
