#!/usr/bin/python3
"""Draws the "TR" brand mark (dark rounded square, paper-coloured letters) as icon.png and icon.ico,
and the installed icon theme's sizes as hicolor/<size>x<size>/apps/com.velmora.tavro.simulator.png.

Usage: make_icons.py OUTPUT_FOLDER
"""
import pathlib
import sys

from PIL import Image, ImageDraw, ImageFont

INK = (35, 32, 28, 255)        # #23201c
PAPER = (237, 233, 224, 255)   # #ede9e0
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SIZE = 256
APP_ID = "com.velmora.tavro.simulator"
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)


def draw_mark(size):
    # Drawn large and scaled down, so the rounded corners stay smooth.
    scale = 4
    big = size * scale
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    margin = big * 4 // 44
    draw.rounded_rectangle((margin, margin, big - margin - 1, big - margin - 1),
                           radius=big * 10 // 44, fill=INK)
    font = ImageFont.truetype(FONT, big * 17 // 44)
    draw.text((big / 2, big / 2), "TR", font=font, fill=PAPER, anchor="mm")
    return image.resize((size, size), Image.LANCZOS)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    mark = draw_mark(SIZE)
    mark.save(out / "icon.png")
    mark.save(out / "icon.ico", sizes=[(size, size) for size in THEME_SIZES])
    for size in THEME_SIZES:
        folder = out / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (mark if size == SIZE else draw_mark(size)).save(folder / f"{APP_ID}.png")


if __name__ == "__main__":
    main()
