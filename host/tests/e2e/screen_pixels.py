"""What is on a private X display's screen, read from the X server in this
process (a grab takes milliseconds, so a start or an open can be timed by
the frames the user would see)."""

import os

import gi

gi.require_version('Gdk', '3.0')
from gi.repository import Gdk  # noqa: E402
from PIL import Image  # noqa: E402

BOARD_RGB = (0x1C, 0x1C, 0x1F)


class ScreenReader:
    def __init__(self, display_name):
        os.environ['DISPLAY'] = display_name
        self.display = Gdk.Display.open(display_name)
        if self.display is None:
            raise RuntimeError(f'cannot open the X display {display_name}')
        self.root = self.display.get_default_screen().get_root_window()

    def size(self):
        return self.root.get_width(), self.root.get_height()

    def centred(self, width, height):
        """The top-left corner of a window of that size centred on the screen."""
        screen_width, screen_height = self.size()
        return (screen_width - width) // 2, (screen_height - height) // 2

    def grab(self, x, y, width, height):
        """The screen's pixels in that rectangle as an RGB image."""
        pixbuf = Gdk.pixbuf_get_from_window(self.root, x, y, width, height)
        mode = 'RGBA' if pixbuf.get_has_alpha() else 'RGB'
        image = Image.frombuffer(mode, (pixbuf.get_width(), pixbuf.get_height()), pixbuf.get_pixels(), 'raw', mode,
                                 pixbuf.get_rowstride(), 1)
        return image.convert('RGB')


def near(rgb, expected, tolerance):
    return rgb is not None and all(abs(a - b) <= tolerance for a, b in zip(rgb, expected))


def brightest(image, x, y, width, height):
    """The largest R + G + B in the rectangle."""
    region = image.crop((x, y, x + width, y + height))
    return max((r + g + b for r, g, b in region.getdata()), default=0)


def most_common(image):
    colours = image.getcolors(image.width * image.height)
    return max(colours)[1] if colours else None


def lit_board(image):
    """Whether a board window's frame shows the lit empty board: the title-bar
    buttons' light glyphs at the top right, the board's hint in the middle and
    the board colour everywhere else."""
    width, height = image.size
    return (brightest(image, width - 114, 0, 114, 36) >= 450
            and brightest(image, width // 2 - 120, height // 2 - 14, 240, 28) >= 200
            and near(most_common(image), BOARD_RGB, 3))
