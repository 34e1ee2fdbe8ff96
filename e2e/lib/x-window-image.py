#!/usr/bin/env python3
# `x-window-image.py <window id>`: the window's own pixels as the X server holds them (under a
# compositing manager, the window's off-screen contents, not what the screen shows), written to
# standard output as "<width> <height> <depth>\n" and then 4 bytes a pixel, B G R A, row by row.
# A window whose visual has no alpha channel has undefined A bytes.
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]


class Attributes(ctypes.Structure):
    # The leading fields of XWindowAttributes; the rest is room for what follows them.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("rest", ctypes.c_char * 256)]


class Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")
window = int(sys.argv[1], 0)
attributes = Attributes()
if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
    sys.exit(f"no window {sys.argv[1]}")
pointer = x11.XGetImage(display, window, 0, 0, attributes.width, attributes.height, ALL_PLANES,
                        Z_PIXMAP)
if not pointer:
    sys.exit(f"no image of window {sys.argv[1]}")
image = Image.from_address(pointer)
if image.bits_per_pixel != 32 or image.byte_order != 0:
    sys.exit(f"{image.bits_per_pixel} bits a pixel, byte order {image.byte_order}: not B G R A")
rows = ctypes.string_at(image.data, image.bytes_per_line * image.height)
out = sys.stdout.buffer
out.write(f"{image.width} {image.height} {image.depth}\n".encode())
for y in range(image.height):
    out.write(rows[y * image.bytes_per_line:y * image.bytes_per_line + image.width * 4])
