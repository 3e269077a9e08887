"""Photo-like JPEGs made here with Pillow: a strong colour of their own over
grain, lit by soft discs, so they decode like photographs (several MiB at
camera sizes) and their pixels on screen are told apart by their hue."""

import colorsys
import random


def photo_hue(index, distinct):
    """The hue of photo `index` of `distinct`, in degrees."""
    return (index * 360 / distinct) % 360


def make_photo(path, index, size, distinct):
    from PIL import Image, ImageChops, ImageDraw, ImageFilter
    rng = random.Random(index)
    r, g, b = colorsys.hsv_to_rgb(photo_hue(index, distinct) / 360, 0.9, 0.86)
    base = Image.new('RGB', size, (round(r * 255), round(g * 255), round(b * 255)))
    # The light is drawn small and stretched: as soft, and quick at any size.
    small = (max(1, size[0] // 8), max(1, size[1] // 8))
    light = Image.new('L', small, 0)
    draw = ImageDraw.Draw(light)
    for _ in range(40):
        x, y, radius = rng.randrange(small[0]), rng.randrange(small[1]), rng.randrange(5, 30)
        draw.ellipse([x - radius, y - radius, x + radius, y + radius], fill=rng.randrange(20, 90))
    light = light.filter(ImageFilter.GaussianBlur(3)).resize(size, Image.BILINEAR).convert('RGB')
    grain = Image.effect_noise(size, 50).convert('RGB')
    detail = ImageChops.add(ImageChops.multiply(base, grain), light)
    Image.blend(base, detail, 0.35).save(path, 'JPEG', quality=90)
    return path


def hue_of(rgb):
    """The hue in degrees of a saturated pixel, or None for a grey one."""
    r, g, b = rgb
    if max(rgb) - min(rgb) <= 90:
        return None
    return colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)[0] * 360


def photos_seen(image, distinct, least=40):
    """Which of the `distinct` photos' hues show on at least `least` sampled
    pixels (every 4th pixel each way) of the image."""
    counts = [0] * distinct
    for pixel in image.reduce(4).getdata():
        hue = hue_of(pixel)
        if hue is None:
            continue
        step = 360 / distinct
        nearest = round(hue / step) % distinct
        if abs((hue - nearest * step + 180) % 360 - 180) <= step / 3:
            counts[nearest] += 1
    return {index for index, count in enumerate(counts) if count >= least}
