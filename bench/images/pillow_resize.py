#!/usr/bin/python3
"""Times Pillow doing what the program does per rescale: open, convert("RGBA"), resize, then a
Tk photo. Usage: pillow_resize.py JPEG WIDTH HEIGHT ROUNDS. Prints "<filter> <median seconds>
<best seconds>" lines over ROUNDS runs (after one warm-up run)."""

import statistics
import sys
import time
import tkinter

from PIL import Image, ImageTk

FILTERS = {"bicubic": Image.Resampling.BICUBIC, "lanczos": Image.Resampling.LANCZOS}


def main():
    path, width, height, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    root = tkinter.Tk()
    for name, method in FILTERS.items():
        times = []
        for _ in range(rounds + 1):
            start = time.perf_counter()
            im = Image.open(path).convert("RGBA").resize((width, height), method)
            photo = ImageTk.PhotoImage(im)
            times.append(time.perf_counter() - start)
            del photo
        print(name, statistics.median(times[1:]), min(times[1:]), flush=True)
    root.destroy()


if __name__ == "__main__":
    main()
