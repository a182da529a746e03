#!/usr/bin/python3
"""The benchmark's yardstick: the program's main window built with tkinter and Pillow, over the
same pictures. Usage: python_window.py ASSETS_DIR [BACKGROUND]. Rescales the background at every
<Configure> event, as a straightforward tkinter program does."""

import sys
import tkinter

from PIL import Image, ImageTk


def scaled(path, width, height, method=Image.Resampling.LANCZOS):
    return ImageTk.PhotoImage(Image.open(path).convert("RGBA").resize((width, height), method))


def main():
    assets = sys.argv[1]
    background = sys.argv[2] if len(sys.argv) > 2 else None
    window = tkinter.Tk()
    window.title("Vellora>第二代")
    window.geometry("1280x800")
    window.iconphoto(True, scaled(f"{assets}/half_life.png", 32, 32))
    window.grid_rowconfigure(0, weight=1, minsize=750)
    window.grid_rowconfigure(1, weight=0, minsize=50)
    window.grid_columnconfigure(0, weight=1, minsize=1280)

    label = tkinter.Label(window, background="#212121")
    label.grid(row=0, column=0, sticky="nsew")
    if background:
        label.image = scaled(background, 1280, 750)
        label.configure(image=label.image)

    buttons = [("OpenBook", "open_book.png", 100), ("新增電子書", "add_book.png", 100),
               ("快速搜索", "search_icon.png", 100), ("打開瀏覽器", "beach_ball.png", 95),
               ("緩存電子書檔案", "download.png", 95), ("排程", "clock.png", 100)]
    pictures = [scaled(f"{assets}/{name}", size, size) for _, name, size in buttons]

    def resize_wallpaper(_event):
        if background:
            label.image = scaled(background, label.winfo_width(), label.winfo_height(),
                                 Image.Resampling.BICUBIC)
            label.configure(image=label.image)

    window.bind("<Configure>", resize_wallpaper)
    for column, ((text, _, _), picture) in enumerate(zip(buttons, pictures)):
        tkinter.Button(label, image=picture, text=text, compound="top", borderwidth=0,
                       highlightthickness=0, background="#212121", foreground="white").grid(
                           row=0, column=column, padx=40, pady=10)

    tool_bar = tkinter.Label(window, background="#000b45")
    tool_bar.grid(row=1, column=0, sticky="nsew")
    look = dict(padx=10, pady=10, borderwidth=2, relief="groove", background="#85e2ff",
                foreground="black")
    tkinter.Button(tool_bar, text="關於", **look).pack(side="right")
    tool_pictures = [scaled(f"{assets}/settings_icon.png", 32, 32),
                     scaled(f"{assets}/refresh.png", 32, 32)]
    for picture in tool_pictures:
        tkinter.Button(tool_bar, image=picture, **look).pack(side="left", padx=10)
    window.mainloop()


if __name__ == "__main__":
    main()
