#!/usr/bin/python3
"""Draws the host's embedded icons (deterministic; run again to rebuild).

taskbar.png: 32 x 32 RGBA, the window icon of "main".
tray.png: 32 x 32 RGBA, the click-through tray icon: a white fox mask on
transparency, one colour so any panel can show it.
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


def tray_icon() -> Image.Image:
    image = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    white = (255, 255, 255, 255)
    clear = (0, 0, 0, 0)
    # Ears, the broad cheeks and the narrowing muzzle of a fox mask.
    draw.polygon([(3, 3), (12, 10), (20, 10), (29, 3), (28, 15), (22, 23), (16, 29), (10, 23), (4, 15)], fill=white)
    # The eye holes.
    draw.polygon([(8, 14), (13, 15), (11, 18)], fill=clear)
    draw.polygon([(24, 14), (19, 15), (21, 18)], fill=clear)
    return image


def save_rgba(image: Image.Image, name: str) -> None:
    # The host accepts 8-bit RGBA only: never let the encoder pick a palette.
    image.convert("RGBA").save(HERE / name, optimize=False)


if __name__ == "__main__":
    taskbar_icon().save(HERE / "taskbar.png", optimize=True)
    save_rgba(tray_icon(), "tray.png")
