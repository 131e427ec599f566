#!/usr/bin/python3
"""Draws the "TR" brand mark (dark rounded square, paper-coloured letters) as icon.png and icon.ico.

Usage: make_icons.py OUTPUT_FOLDER
"""
import pathlib
import sys

from PIL import Image, ImageDraw, ImageFont

INK = (35, 32, 28, 255)        # #23201c
PAPER = (237, 233, 224, 255)   # #ede9e0
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SIZE = 256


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
    mark.save(out / "icon.ico", sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)])


if __name__ == "__main__":
    main()
