#!/usr/bin/python3
"""Pillow as an independent reader and writer of the test images.

  images_tool.py pixels FILE        prints "W H", then one line a row of
                                    RRGGBBAA pixels (the image as RGBA; for an
                                    icon its largest image); for a GIF also
                                    "frames N" and "transparency I|-" first
  images_tool.py ico OUT            a 16 x 16 icon (a PNG entry): pixel (x, y)
                                    is (16x, 16y, 200, 255), except the first
                                    row, which is transparent
  images_tool.py strip OUT W H      a 24-bit bitmap of W x H: tile i of 16
                                    columns is (40i, 255 - 40i, 90) with its
                                    top-left pixel white
  images_tool.py page IN OUT        IN shown on a white page (a margin of 20
                                    pixels around it), written as PNG
  images_tool.py bmp OUT MODE       the 16 x 16 ico pattern as a bitmap of
                                    Pillow's MODE (1, P, RGB)
"""
import os
import sys

from PIL import Image


def icon_pattern():
    im = Image.new("RGBA", (16, 16))
    for y in range(16):
        for x in range(16):
            im.putpixel((x, y), (0, 0, 0, 0) if y == 0 else (16 * x, 16 * y, 200, 255))
    return im


def main():
    cmd = sys.argv[1]
    if cmd not in ("pixels", "page"):
        os.makedirs(os.path.dirname(sys.argv[2]) or ".", exist_ok=True)
    if cmd == "pixels":
        im = Image.open(sys.argv[2])
        if im.format == "GIF":
            print("frames", getattr(im, "n_frames", 1))
            t = im.info.get("transparency")
            print("transparency", "-" if t is None else t)
        im = im.convert("RGBA")
        print(im.width, im.height)
        for y in range(im.height):
            print(" ".join("%02X%02X%02X%02X" % im.getpixel((x, y)) for x in range(im.width)))
    elif cmd == "page":
        im = Image.open(sys.argv[2]).convert("RGB")
        page = Image.new("RGB", (im.width + 40, im.height + 40), (255, 255, 255))
        page.paste(im, (20, 20))
        page.save(sys.argv[3], format="PNG")
    elif cmd == "ico":
        icon_pattern().save(sys.argv[2], format="ICO", sizes=[(16, 16)])
    elif cmd == "strip":
        w, h = int(sys.argv[3]), int(sys.argv[4])
        im = Image.new("RGB", (w, h))
        for x in range(w):
            i = x // 16
            for y in range(h):
                im.putpixel((x, y), (255, 255, 255) if x % 16 == 0 and y == 0 else (40 * i, 255 - 40 * i, 90))
        im.save(sys.argv[2], format="BMP")
    elif cmd == "bmp":
        mode = sys.argv[3]
        im = icon_pattern().convert("RGB")
        if mode == "P":
            im = im.quantize(16)
        elif mode == "1":
            im = im.convert("1")
        im.save(sys.argv[2], format="BMP")
    else:
        sys.exit("unknown command " + cmd)


main()
