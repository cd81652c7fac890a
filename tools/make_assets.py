#!/usr/bin/env python3
"""Remakes the pointer and icon files in assets/ (run from anywhere; standard library only).

HAND-M.CUR  a pointing hand, hot spot on the finger tip
drag.ico    a list entry being carried
orvalink.png and orvalink-<size>.png  the program icon
"""
import pathlib
import struct
import zlib

ASSETS = pathlib.Path(__file__).resolve().parent.parent / "assets"

# '#' outline, '.' fill, ' ' transparent.
HAND = """
      ##
     #..#
     #..#
     #..#
     #..#
     #..###
     #..#..###
     #..#..#..##
  ## #..#..#..#.#
 #..##........#..#
 #...#...........#
  #..............#
   #.............#
   #............#
    #...........#
    #..........#
     #.........#
     #........#
      #.......#
      #########
"""

DRAG = """
##################
#................#
#.######.........#
#................#
##################

   ############
   #..........#
   #.######...#
   #..........#
   ############
         #
        ###
       #####
         #
"""

OUTLINE = (20, 20, 20, 255)
FILL = (255, 255, 255, 255)
BLUE = (32, 112, 200, 255)


def raster(art, size, fill=FILL, offset=(0, 0)):
    rows = art.strip("\n").split("\n")
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            px, py = x + offset[0], y + offset[1]
            if 0 <= px < size and 0 <= py < size and ch != " ":
                pixels[py][px] = OUTLINE if ch == "#" else fill
    return pixels


def png(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_file(image_png, size, kind, hotspot=(0, 0)):
    """A one-image .ico (kind 1) or .cur (kind 2) holding a PNG image."""
    planes_or_x, bits_or_y = (1, 32) if kind == 1 else hotspot
    directory = struct.pack("<HHH", 0, kind, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, planes_or_x, bits_or_y,
                        len(image_png), 6 + 16)
    return directory + entry + image_png


def program_icon(size):
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]
    c, r = (size - 1) / 2, size * 0.45
    for y in range(size):
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d <= r:
                pixels[y][x] = BLUE
                # two result bars: up (green) and down (red)
                if abs(y - c + size * 0.12) < size * 0.07 and abs(x - c) < size * 0.25:
                    pixels[y][x] = (80, 200, 120, 255)
                if abs(y - c - size * 0.12) < size * 0.07 and abs(x - c) < size * 0.25:
                    pixels[y][x] = (230, 80, 80, 255)
    return pixels


def main():
    hand = raster(HAND, 32, offset=(4, 0))
    (ASSETS / "HAND-M.CUR").write_bytes(icon_file(png(hand), 32, 2, hotspot=(10, 1)))
    drag = raster(DRAG, 32, offset=(6, 6))
    (ASSETS / "drag.ico").write_bytes(icon_file(png(drag), 32, 1))
    icons = ASSETS / "icons"
    icons.mkdir(exist_ok=True)
    for size in (16, 32, 48, 64, 128, 256):
        (icons / f"orvalink-{size}.png").write_bytes(png(program_icon(size)))


if __name__ == "__main__":
    main()
