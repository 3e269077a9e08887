#!/usr/bin/python3
"""Draws the host's embedded icons (deterministic; run again to rebuild).

taskbar.png: 32 x 32 RGBA, the window icon of "main".
"""
from pathlib import Path

from PIL import Image, ImageDraw

HERE = Path(__file__).resolve().parent


def taskbar_icon() -> Image.Image:
    image = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((1, 1, 30, 30), radius=7, fill=(28, 28, 31, 255), outline=(90, 92, 104, 255))
    # Three overlapping cards: a board of pictures.
    draw.rectangle((6, 9, 17, 20), fill=(94, 129, 244, 255))
    draw.rectangle((12, 13, 25, 24), fill=(238, 184, 80, 255))
    draw.rectangle((9, 6, 16, 12), fill=(112, 201, 148, 255))
    return image


if __name__ == "__main__":
    taskbar_icon().save(HERE / "taskbar.png", optimize=True)
