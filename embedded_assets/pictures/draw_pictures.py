#!/usr/bin/python3
"""Draws the launcher's pictures and icons into this folder.

Run with Debian's python3 (python3-pil). Every picture is drawn large and
scaled down with a Lanczos filter so that its edges stay smooth on the dark
"#212121" windows. The ICO files are assembled here byte by byte, since the
BMP-stored entries need an exact layout (doubled height, bottom-up rows, AND
mask) that PIL does not write.
"""

import io
import math
import os
import random
import struct

from PIL import Image, ImageChops, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # supersampling factor

random.seed(228)


def canvas(size):
    return Image.new("RGBA", (size * SS, size * SS), (0, 0, 0, 0))


def finish(img, size):
    return img.resize((size, size), Image.LANCZOS)


def P(w, *xy):
    """Scales fractions of the canvas to pixels."""
    return tuple(v * w for v in xy)


def lerp(a, b, t):
    return a + (b - a) * t


def vertical_gradient(w, h, top, bottom):
    grad = Image.new("RGBA", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        grad.putpixel((0, y), tuple(int(lerp(top[i], bottom[i], t)) for i in range(4)))
    return grad.resize((w, h))


def paste_masked(dst, src, mask):
    dst.alpha_composite(Image.composite(src, Image.new("RGBA", dst.size, (0, 0, 0, 0)), mask))


def shape_mask(size, draw_fn):
    mask = Image.new("L", size, 0)
    draw_fn(ImageDraw.Draw(mask))
    return mask


def drop_shadow(img, offset, blur, opacity=110):
    alpha = img.getchannel("A")
    shadow = Image.new("RGBA", img.size, (0, 0, 0, 0))
    shadow.putalpha(alpha.point(lambda a: a * opacity // 255))
    shadow = shadow.filter(ImageFilter.GaussianBlur(blur))
    out = Image.new("RGBA", img.size, (0, 0, 0, 0))
    out.alpha_composite(shadow, (int(offset), int(offset)))
    out.alpha_composite(img)
    return out


# --- open book ---------------------------------------------------------------


def page_outline(w, side, lift=0.0):
    """Polygon of one curved page; side is -1 (left) or +1 (right)."""
    pts = []
    n = 48
    for i in range(n + 1):  # top edge, from the outer corner to the spine
        t = i / n
        x = lerp(0.5 + side * 0.42, 0.5, t)
        y = lerp(0.25, 0.31, t) - 0.05 * math.sin(math.pi * t) + lift
        pts.append((x * w, y * w))
    for i in range(n + 1):  # bottom edge, back from the spine
        t = 1 - i / n
        x = lerp(0.5 + side * 0.42, 0.5, t)
        y = lerp(0.72, 0.78, t) - 0.035 * math.sin(math.pi * t) + lift
        pts.append((x * w, y * w))
    return pts


def draw_open_book(size):
    img = canvas(size)
    w = img.width
    d = ImageDraw.Draw(img)
    # Cover, a little larger than the pages.
    for side in (-1, 1):
        d.polygon(
            [
                P(w, 0.5, 0.84),
                P(w, 0.5 + side * 0.47, 0.78),
                P(w, 0.5 + side * 0.47, 0.33),
                P(w, 0.5, 0.40),
            ],
            fill=(30, 96, 180, 255),
        )
    d.polygon([P(w, 0.47, 0.40), P(w, 0.53, 0.40), P(w, 0.53, 0.85), P(w, 0.47, 0.85)],
              fill=(22, 72, 140, 255))
    # Page block: a few stacked sheets give it thickness.
    for k, shade in ((3, 200), (2, 214), (1, 228)):
        for side in (-1, 1):
            d.polygon(page_outline(w, side, lift=0.012 * k), fill=(shade, shade - 8, shade - 30, 255))
    paper = (253, 248, 232, 255)
    for side in (-1, 1):
        page = Image.new("RGBA", img.size, (0, 0, 0, 0))
        ImageDraw.Draw(page).polygon(page_outline(w, side), fill=paper)
        # Shade toward the spine where the page bends down.
        shade = Image.new("L", img.size, 0)
        sd = ImageDraw.Draw(shade)
        for i in range(40):
            t = i / 40
            x0 = lerp(0.5 + side * 0.12, 0.5, t)
            sd.line([(x0 * w, 0), (x0 * w, w)], fill=int(70 * t * t), width=max(1, int(0.004 * w)))
        page_shaded = ImageChops.multiply(
            page, Image.merge("RGBA", [ImageChops.invert(shade)] * 3 + [Image.new("L", img.size, 255)])
        )
        img.alpha_composite(page_shaded)
    d = ImageDraw.Draw(img)
    # Lines of text following the page's curve.
    ink = (120, 130, 150, 255)
    for side in (-1, 1):
        for row in range(7):
            base = 0.36 + row * 0.052
            t0, t1 = 0.12, 0.86 if row != 6 else 0.5
            pts = []
            for i in range(30):
                t = lerp(t0, t1, i / 29)
                x = lerp(0.5 + side * 0.42, 0.5, t)
                y = base + lerp(0.0, 0.06, t) - 0.045 * math.sin(math.pi * t)
                pts.append((x * w, y * w))
            d.line(pts, fill=ink, width=int(0.014 * w), joint="curve")
    d.line([P(w, 0.5, 0.30), P(w, 0.5, 0.78)], fill=(150, 140, 120, 255), width=int(0.008 * w))
    img = drop_shadow(img, 0.012 * w, 0.015 * w)
    return finish(img, size)


# --- add book ----------------------------------------------------------------


def draw_add_book(size):
    img = canvas(size)
    w = img.width
    d = ImageDraw.Draw(img)
    r = int(0.03 * w)
    # Back cover, page block, front cover.
    d.rounded_rectangle(P(w, 0.20, 0.12, 0.76, 0.88), r, fill=(140, 28, 28, 255))
    d.rounded_rectangle(P(w, 0.24, 0.15, 0.75, 0.85), r, fill=(240, 232, 210, 255))
    for i in range(6):
        y = 0.80 + i * 0.008
        d.line([P(w, 0.30, y), P(w, 0.74, y)], fill=(205, 195, 170, 255), width=int(0.003 * w))
    cover = Image.new("RGBA", img.size, (0, 0, 0, 0))
    cmask = shape_mask(img.size, lambda m: m.rounded_rectangle(P(w, 0.18, 0.10, 0.70, 0.80), r, fill=255))
    paste_masked(cover, vertical_gradient(w, w, (236, 72, 60, 255), (183, 36, 36, 255)), cmask)
    img.alpha_composite(cover)
    d = ImageDraw.Draw(img)
    d.rectangle(P(w, 0.18, 0.10 + 0.02, 0.25, 0.80 - 0.02), fill=(150, 26, 26, 255))
    d.line([P(w, 0.25, 0.11), P(w, 0.25, 0.79)], fill=(250, 120, 105, 255), width=int(0.006 * w))
    # Title label.
    d.rounded_rectangle(P(w, 0.32, 0.22, 0.62, 0.36), int(0.015 * w), fill=(255, 236, 200, 255))
    d.line([P(w, 0.36, 0.27), P(w, 0.58, 0.27)], fill=(183, 60, 50, 255), width=int(0.016 * w))
    d.line([P(w, 0.36, 0.31), P(w, 0.52, 0.31)], fill=(183, 60, 50, 255), width=int(0.012 * w))
    img = drop_shadow(img, 0.012 * w, 0.015 * w)
    d = ImageDraw.Draw(img)
    # Plus badge with a dark ring that separates it from the cover.
    cx, cy, rad = 0.70 * w, 0.72 * w, 0.21 * w
    ring = 0.035 * w
    d.ellipse([cx - rad - ring, cy - rad - ring, cx + rad + ring, cy + rad + ring], fill=(33, 33, 33, 255))
    badge = Image.new("RGBA", img.size, (0, 0, 0, 0))
    bmask = shape_mask(img.size, lambda m: m.ellipse([cx - rad, cy - rad, cx + rad, cy + rad], fill=255))
    grad = Image.new("RGBA", img.size, (0, 0, 0, 0))
    grad.paste(vertical_gradient(w, int(2 * rad) + 2, (102, 203, 106, 255), (46, 140, 50, 255)),
               (0, int(cy - rad)))
    paste_masked(badge, grad, bmask)
    img.alpha_composite(badge)
    d = ImageDraw.Draw(img)
    arm, thick = 0.12 * w, 0.05 * w
    d.rounded_rectangle([cx - arm, cy - thick / 2, cx + arm, cy + thick / 2], thick / 2, fill="white")
    d.rounded_rectangle([cx - thick / 2, cy - arm, cx + thick / 2, cy + arm], thick / 2, fill="white")
    return finish(img, size)


# --- magnifier ---------------------------------------------------------------


def draw_magnifier(size):
    img = canvas(size)
    w = img.width
    d = ImageDraw.Draw(img)
    cx, cy, rad = 0.41 * w, 0.41 * w, 0.27 * w
    # Handle first, so the rim covers its root.
    ang = math.radians(45)
    x0, y0 = cx + math.cos(ang) * rad * 0.9, cy + math.sin(ang) * rad * 0.9
    x1, y1 = 0.86 * w, 0.86 * w
    d.line([(x0, y0), (x1, y1)], fill=(90, 60, 40, 255), width=int(0.075 * w))
    hx0 = cx + math.cos(ang) * (rad + 0.09 * w)
    hy0 = cy + math.sin(ang) * (rad + 0.09 * w)
    d.line([(hx0, hy0), (x1, y1)], fill=(255, 152, 0, 255), width=int(0.12 * w))
    e = 0.06 * w
    d.ellipse([x1 - e, y1 - e, x1 + e, y1 + e], fill=(255, 152, 0, 255))
    d.ellipse([hx0 - e, hy0 - e, hx0 + e, hy0 + e], fill=(255, 152, 0, 255))
    d.line([(hx0 + 0.02 * w, hy0 - 0.025 * w), (x1 + 0.01 * w, y1 - 0.035 * w)],
           fill=(255, 200, 110, 255), width=int(0.018 * w))
    # Glass.
    d.ellipse([cx - rad, cy - rad, cx + rad, cy + rad], fill=(129, 212, 250, 110))
    glare = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(glare).arc(
        [cx - rad * 0.72, cy - rad * 0.72, cx + rad * 0.72, cy + rad * 0.72], 195, 265,
        fill=(255, 255, 255, 210), width=int(0.035 * w))
    img.alpha_composite(glare)
    # Rim.
    t = 0.07 * w
    d = ImageDraw.Draw(img)
    d.ellipse([cx - rad - t / 2, cy - rad - t / 2, cx + rad + t / 2, cy + rad + t / 2],
              outline=(236, 239, 241, 255), width=int(t))
    d.arc([cx - rad - t / 2, cy - rad - t / 2, cx + rad + t / 2, cy + rad + t / 2], 10, 170,
          fill=(176, 190, 197, 255), width=int(t * 0.45))
    return finish(img, size)


# --- beach ball --------------------------------------------------------------


def draw_beach_ball(size):
    n = size * 2  # per-pixel shading; twice the size is smooth enough
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    px = img.load()
    colors = [(229, 57, 53), (255, 255, 255), (30, 136, 229), (253, 216, 53), (255, 255, 255),
              (67, 160, 71)]
    # The pole of the stripes is tilted toward the viewer, up and to the left.
    pole = (-0.35, -0.55, 0.76)
    pl = math.sqrt(sum(c * c for c in pole))
    pole = tuple(c / pl for c in pole)
    # Two axes perpendicular to the pole measure the longitude.
    a1 = (pole[2], 0.0, -pole[0])
    l1 = math.sqrt(sum(c * c for c in a1))
    a1 = tuple(c / l1 for c in a1)
    a2 = (pole[1] * a1[2] - pole[2] * a1[1], pole[2] * a1[0] - pole[0] * a1[2],
          pole[0] * a1[1] - pole[1] * a1[0])
    light = (-0.45, -0.6, 0.66)
    ll = math.sqrt(sum(c * c for c in light))
    light = tuple(c / ll for c in light)
    R = 0.46 * n
    c = n / 2
    for y in range(n):
        for x in range(n):
            dx, dy = (x + 0.5 - c) / R, (y + 0.5 - c) / R
            r2 = dx * dx + dy * dy
            if r2 > 1.0:
                continue
            nz = math.sqrt(1 - r2)
            nv = (dx, dy, nz)
            along = sum(nv[i] * pole[i] for i in range(3))
            if along > 0.93:
                col = (255, 255, 255)  # the white cap at the pole
            else:
                lon = math.atan2(sum(nv[i] * a2[i] for i in range(3)),
                                 sum(nv[i] * a1[i] for i in range(3)))
                col = colors[int((lon + math.pi) / (2 * math.pi) * 6) % 6]
            lam = max(0.0, sum(nv[i] * light[i] for i in range(3)))
            hv = (light[0], light[1], light[2] + 1)
            hl = math.sqrt(sum(v * v for v in hv))
            specular = max(0.0, sum(nv[i] * hv[i] / hl for i in range(3))) ** 40
            k = 0.35 + 0.65 * lam
            rgb = tuple(min(255, int(col[i] * k + 255 * 0.55 * specular)) for i in range(3))
            edge = min(1.0, (1.0 - math.sqrt(r2)) * R / 1.2)  # antialiased rim
            px[x, y] = rgb + (int(255 * edge),)
    return img.resize((size, size), Image.LANCZOS)


# --- download arrows ---------------------------------------------------------


def arrow_polygon(w, cx, top, bottom, shaft, head_w, head_h):
    return [
        (cx - shaft / 2, top), (cx + shaft / 2, top), (cx + shaft / 2, bottom - head_h),
        (cx + head_w / 2, bottom - head_h), (cx, bottom), (cx - head_w / 2, bottom - head_h),
        (cx - shaft / 2, bottom - head_h),
    ]


def draw_download(size):
    img = canvas(size)
    w = img.width
    d = ImageDraw.Draw(img)
    # Tray.
    t = 0.085 * w
    d.line([P(w, 0.14, 0.60), P(w, 0.14, 0.84), P(w, 0.86, 0.84), P(w, 0.86, 0.60)],
           fill=(207, 216, 220, 255), width=int(t), joint="curve")
    for x, y in ((0.14, 0.60), (0.86, 0.60), (0.14, 0.84), (0.86, 0.84)):
        d.ellipse([x * w - t / 2, y * w - t / 2, x * w + t / 2, y * w + t / 2], fill=(207, 216, 220, 255))
    arrow = Image.new("RGBA", img.size, (0, 0, 0, 0))
    amask = shape_mask(img.size, lambda m: m.polygon(
        arrow_polygon(w, 0.5 * w, 0.10 * w, 0.70 * w, 0.17 * w, 0.46 * w, 0.26 * w), fill=255))
    paste_masked(arrow, vertical_gradient(w, w, (79, 195, 247, 255), (2, 119, 189, 255)), amask)
    img.alpha_composite(arrow)
    return finish(img, size)


def draw_download2(size):
    img = canvas(size)
    w = img.width
    d = ImageDraw.Draw(img)
    disc = Image.new("RGBA", img.size, (0, 0, 0, 0))
    dmask = shape_mask(img.size, lambda m: m.ellipse(P(w, 0.06, 0.06, 0.94, 0.94), fill=255))
    paste_masked(disc, vertical_gradient(w, w, (129, 199, 132, 255), (46, 125, 50, 255)), dmask)
    img.alpha_composite(disc)
    d = ImageDraw.Draw(img)
    d.arc(P(w, 0.06, 0.06, 0.94, 0.94), 200, 340, fill=(200, 240, 200, 120), width=int(0.02 * w))
    d.polygon(arrow_polygon(w, 0.5 * w, 0.22 * w, 0.66 * w, 0.13 * w, 0.38 * w, 0.20 * w), fill="white")
    d.rounded_rectangle(P(w, 0.28, 0.71, 0.72, 0.78), int(0.035 * w), fill="white")
    return finish(img, size)


# --- clock -------------------------------------------------------------------


def draw_clock(size):
    img = canvas(size)
    w = img.width
    d = ImageDraw.Draw(img)
    c = w / 2
    R = 0.46 * w
    d.ellipse([c - R, c - R, c + R, c + R], fill=(255, 112, 67, 255))
    r = 0.39 * w
    face = Image.new("RGBA", img.size, (0, 0, 0, 0))
    fmask = shape_mask(img.size, lambda m: m.ellipse([c - r, c - r, c + r, c + r], fill=255))
    paste_masked(face, vertical_gradient(w, w, (255, 255, 255, 255), (224, 228, 232, 255)), fmask)
    img.alpha_composite(face)
    d = ImageDraw.Draw(img)
    for i in range(60):
        a = math.radians(i * 6)
        big = i % 5 == 0
        r0 = r * (0.80 if big else 0.88)
        r1 = r * 0.94
        d.line([(c + math.sin(a) * r0, c - math.cos(a) * r0), (c + math.sin(a) * r1, c - math.cos(a) * r1)],
               fill=(55, 71, 79, 255), width=int(w * (0.022 if big else 0.008)))

    def hand(angle_deg, length, width, color, tail=0.12):
        a = math.radians(angle_deg)
        sx, sy = math.sin(a), -math.cos(a)
        d.line([(c - sx * r * tail, c - sy * r * tail), (c + sx * r * length, c + sy * r * length)],
               fill=color, width=int(width))
        e = width / 2
        tip = (c + sx * r * length, c + sy * r * length)
        d.ellipse([tip[0] - e, tip[1] - e, tip[0] + e, tip[1] + e], fill=color)

    hand(305, 0.50, 0.05 * w, (38, 50, 56, 255))  # hour hand near ten
    hand(60, 0.74, 0.035 * w, (38, 50, 56, 255))  # minute hand at ten past
    hand(200, 0.80, 0.012 * w, (229, 57, 53, 255), tail=0.22)
    e = 0.035 * w
    d.ellipse([c - e, c - e, c + e, c + e], fill=(229, 57, 53, 255))
    e = 0.013 * w
    d.ellipse([c - e, c - e, c + e, c + e], fill=(255, 255, 255, 255))
    return finish(img, size)


# --- gear --------------------------------------------------------------------


def draw_gear(size):
    n = size * 8
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = n / 2
    teeth = 8
    r_out, r_in = 0.47 * n, 0.36 * n
    pts = []
    for i in range(teeth):
        base = 2 * math.pi * i / teeth
        step = 2 * math.pi / teeth
        for frac, rad in ((0.0, r_in), (0.12, r_out), (0.38, r_out), (0.5, r_in), (1.0, r_in)):
            a = base + frac * step
            pts.append((c + math.cos(a) * rad, c + math.sin(a) * rad))
    body = Image.new("RGBA", img.size, (0, 0, 0, 0))
    bmask = shape_mask(img.size, lambda m: m.polygon(pts, fill=255))
    paste_masked(body, vertical_gradient(n, n, (236, 239, 241, 255), (144, 164, 174, 255)), bmask)
    img.alpha_composite(body)
    hole = 0.15 * n
    d = ImageDraw.Draw(img)
    d.ellipse([c - hole - 0.03 * n, c - hole - 0.03 * n, c + hole + 0.03 * n, c + hole + 0.03 * n],
              outline=(120, 144, 156, 255), width=int(0.03 * n))
    d.ellipse([c - hole, c - hole, c + hole, c + hole], fill=(0, 0, 0, 0))
    return img.resize((size, size), Image.LANCZOS)


# --- refresh -----------------------------------------------------------------


def draw_refresh(size):
    img = canvas(size)
    w = img.width
    c = w / 2
    R = 0.33 * w
    t = 0.11 * w
    ring = Image.new("RGBA", img.size, (0, 0, 0, 0))
    rd = ImageDraw.Draw(ring)
    color = (38, 198, 218, 255)
    for start, end in ((-60, 120), (120, 300)):
        a0, a1 = start + 40, end - 28
        rd.arc([c - R, c - R, c + R, c + R], a0, a1 + 1, fill=color, width=int(t))
        a = math.radians(a1)
        ex, ey = c + math.cos(a) * (R - t / 2), c + math.sin(a) * (R - t / 2)
        tx, ty = -math.sin(a), math.cos(a)  # direction of travel
        nx, ny = math.cos(a), math.sin(a)
        hw, hl = 0.125 * w, 0.15 * w
        rd.polygon([(ex + nx * hw, ey + ny * hw), (ex - nx * hw, ey - ny * hw), (ex + tx * hl, ey + ty * hl)],
                   fill=color)
    img.alpha_composite(ring)
    return finish(img, size)


# --- application icons -------------------------------------------------------


def book_glyph(d, w, cx, cy, half, color, gap):
    """A simple white open book seen from the front."""
    for side in (-1, 1):
        d.polygon([
            (cx + side * gap, cy - half * 0.55), (cx + side * half, cy - half * 0.75),
            (cx + side * half, cy + half * 0.55), (cx + side * gap, cy + half * 0.75),
        ], fill=color)


def draw_app_icon(size):
    img = canvas(size)
    w = img.width
    r = int(0.2 * w)
    tile = Image.new("RGBA", img.size, (0, 0, 0, 0))
    tmask = shape_mask(img.size, lambda m: m.rounded_rectangle(P(w, 0.04, 0.04, 0.96, 0.96), r, fill=255))
    paste_masked(tile, vertical_gradient(w, w, (239, 83, 80, 255), (168, 20, 30, 255)), tmask)
    img.alpha_composite(tile)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(P(w, 0.04, 0.04, 0.96, 0.96), r, outline=(255, 138, 128, 255), width=int(0.015 * w))
    # Book: pages with a darker cover edge, and a ribbon.
    cx, cy = 0.5 * w, 0.54 * w
    book_glyph(d, w, cx, cy + 0.035 * w, 0.36 * w, (120, 10, 20, 255), 0.0)
    book_glyph(d, w, cx, cy, 0.34 * w, (255, 248, 240, 255), 0.02 * w)
    for side in (-1, 1):
        for k in range(3):
            y = cy - 0.08 * w + k * 0.075 * w
            d.line([(cx + side * 0.07 * w, y - 0.01 * w), (cx + side * 0.27 * w, y - 0.04 * w)],
                   fill=(229, 115, 115, 255), width=int(0.02 * w))
    d.polygon([P(w, 0.56, 0.30), P(w, 0.62, 0.29), P(w, 0.62, 0.50), P(w, 0.59, 0.47), P(w, 0.56, 0.50)],
              fill=(255, 202, 40, 255))
    return finish(img, size)


def draw_small_icon(size):
    n = size * 16
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse([0.02 * n, 0.02 * n, 0.98 * n, 0.98 * n], fill=(255, 143, 0, 255))
    d.pieslice([0.02 * n, 0.02 * n, 0.98 * n, 0.98 * n], 90, 270, fill=(230, 81, 0, 255))
    book_glyph(d, n, 0.5 * n, 0.53 * n, 0.33 * n, (255, 255, 255, 255), 0.03 * n)
    return img.resize((size, size), Image.LANCZOS)


# --- photograph --------------------------------------------------------------


def ridge(width, base, rough, seed):
    rnd = random.Random(seed)
    pts = [base + rnd.uniform(-rough, rough) for _ in range(2)]
    amp = rough
    while len(pts) < width:
        nxt = []
        for a, b in zip(pts, pts[1:]):
            nxt += [a, (a + b) / 2 + rnd.uniform(-amp, amp)]
        nxt.append(pts[-1])
        pts = nxt
        amp *= 0.55
    return [pts[int(i * (len(pts) - 1) / (width - 1))] for i in range(width)]


def draw_photo(w, h):
    img = vertical_gradient(w, h, (40, 90, 170, 255), (250, 190, 140, 255)).convert("RGB")
    # Sun and its glow.
    glow = Image.new("L", (w, h), 0)
    ImageDraw.Draw(glow).ellipse([390, 80, 520, 210], fill=255)
    glow = glow.filter(ImageFilter.GaussianBlur(45))
    img = Image.composite(Image.new("RGB", (w, h), (255, 236, 190)), img, glow)
    ImageDraw.Draw(img).ellipse([437, 127, 473, 163], fill=(255, 250, 230))
    # Thin clouds.
    clouds = Image.new("L", (w, h), 0)
    cd = ImageDraw.Draw(clouds)
    for _ in range(14):
        x, y = random.randint(-40, w), random.randint(30, 150)
        cd.ellipse([x, y, x + random.randint(80, 200), y + random.randint(10, 24)], fill=random.randint(60, 130))
    clouds = clouds.filter(ImageFilter.GaussianBlur(9))
    img = Image.composite(Image.new("RGB", (w, h), (255, 245, 240)), img, clouds)
    # Hills, far to near, each darker and greener.
    layers = [
        (200, 40, (120, 130, 170), 1),
        (235, 35, (80, 110, 120), 2),
        (270, 28, (55, 100, 70), 3),
        (305, 22, (40, 80, 40), 4),
    ]
    for base, rough, color, seed in layers:
        top = ridge(w, base, rough, seed)
        mask = Image.new("L", (w, h), 0)
        ImageDraw.Draw(mask).polygon([(0, h)] + [(x, top[x]) for x in range(w)] + [(w, h)], fill=255)
        layer = vertical_gradient(w, h, color + (255,), tuple(int(v * 0.6) for v in color) + (255,))
        texture = Image.effect_noise((w, h), 9).convert("RGB")
        layer = ImageChops.add(layer.convert("RGB"), texture, scale=1.0, offset=-128)
        img = Image.composite(layer, img, mask.filter(ImageFilter.GaussianBlur(0.8)))
    # Haze over the far hills.
    haze_mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(haze_mask).rectangle([0, 170, w, 260], fill=50)
    haze_mask = haze_mask.filter(ImageFilter.GaussianBlur(25))
    img = Image.composite(Image.new("RGB", (w, h), (240, 200, 180)), img, haze_mask)
    # Pines along the nearest ridge.
    near = ridge(w, 305, 22, 4)
    d = ImageDraw.Draw(img)
    rnd = random.Random(7)
    x = 0
    while x < w:
        tall = rnd.randint(14, 34)
        base = near[min(w - 1, x)] + 6
        d.polygon([(x - tall * 0.28, base), (x + tall * 0.28, base), (x, base - tall)],
                  fill=(22 + rnd.randint(0, 10), 48 + rnd.randint(0, 14), 28))
        x += rnd.randint(4, 16)
    # A lake mirrors the sky and the far hills, broken by ripples.
    shore = 318
    mirror = img.crop((0, shore - (h - shore) * 2, w, shore)).transpose(Image.FLIP_TOP_BOTTOM)
    mirror = mirror.resize((w, h - shore))
    ripples = Image.new("L", (w, h - shore), 0)
    rd = ImageDraw.Draw(ripples)
    for _ in range(260):
        ry = rnd.randint(0, h - shore)
        rx = rnd.randint(-30, w)
        rd.line([(rx, ry), (rx + rnd.randint(12, 70), ry)], fill=rnd.randint(40, 110))
    water = ImageChops.multiply(mirror, Image.new("RGB", mirror.size, (170, 185, 210)))
    water = Image.composite(Image.new("RGB", mirror.size, (235, 225, 215)), water, ripples)
    water = water.filter(ImageFilter.GaussianBlur(0.7))
    img.paste(water, (0, shore))
    ImageDraw.Draw(img).line([(0, shore), (w, shore)], fill=(30, 42, 30), width=2)
    # Film grain.
    grain = Image.effect_noise((w, h), 4).convert("RGB")
    img = ImageChops.add(img, grain, scale=1.0, offset=-128)
    return img


# --- ICO containers ----------------------------------------------------------


def ico_header(width, height, colors, bit_count, size):
    entry = struct.pack(
        "<BBBBHHII",
        width % 256, height % 256, colors, 0, 1, bit_count, size, 6 + 16,
    )
    return struct.pack("<HHH", 0, 1, 1) + entry


def png_bytes(img):
    buf = io.BytesIO()
    img.save(buf, "PNG", optimize=True)
    return buf.getvalue()


def ico_png(img):
    data = png_bytes(img)
    return ico_header(img.width, img.height, 0, 32, len(data)) + data


def and_mask(alpha, width, height):
    """1 bit per pixel, set where transparent; rows bottom-up, padded to 32 bits."""
    stride = ((width + 31) // 32) * 4
    out = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            if alpha[x, y] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def bmp_info(width, height, bit_count, image_size, colors_used):
    return struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bit_count, 0, image_size, 0, 0,
                       colors_used, 0)


def ico_bmp32(img):
    w, h = img.size
    px = img.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    mask = and_mask(img.getchannel("A").load(), w, h)
    body = bmp_info(w, h, 32, len(xor) + len(mask), 0) + bytes(xor) + mask
    return ico_header(w, h, 0, 32, len(body)) + body


def ico_bmp8(img):
    w, h = img.size
    # A palette icon has only 1-bit transparency: flatten soft edges onto
    # the dark window colour they are shown against.
    flat = Image.new("RGBA", img.size, (33, 33, 33, 255))
    flat.alpha_composite(img)
    pal_img = flat.convert("RGB").quantize(256, method=Image.MEDIANCUT)
    palette = pal_img.getpalette()[: 256 * 3]
    palette += [0] * (256 * 3 - len(palette))
    pal = bytearray()
    for i in range(256):
        r, g, b = palette[3 * i: 3 * i + 3]
        pal += bytes((b, g, r, 0))
    idx = pal_img.load()
    alpha = img.getchannel("A").load()
    stride = (w + 3) // 4 * 4
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            row[x] = idx[x, y] if alpha[x, y] >= 128 else 0
        xor += row
    mask = and_mask(alpha, w, h)
    body = bmp_info(w, h, 8, len(xor) + len(mask), 256) + bytes(pal) + bytes(xor) + mask
    return ico_header(w, h, 0, 8, len(body)) + body


# -----------------------------------------------------------------------------


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def save_png(name, img):
    write(name, png_bytes(img))


def main():
    open_book = draw_open_book(320)
    save_png("open_book.png", open_book)
    write("open_book.ico", ico_png(draw_open_book(256)))

    save_png("add_book.png", draw_add_book(320))
    write("add_book.ico", ico_png(draw_add_book(256)))

    save_png("search_icon.png", draw_magnifier(512))
    write("search_icon.ico", ico_png(draw_magnifier(256)))

    save_png("beach_ball.png", draw_beach_ball(512))

    save_png("download.png", draw_download(512))
    save_png("download2.png", draw_download2(512))
    write("download.ico", ico_png(draw_download(256)))

    clock = draw_clock(225)
    save_png("clock.png", clock)
    write("clock.ico", ico_bmp32(clock))

    save_png("settings_icon.png", draw_gear(72))
    save_png("refresh.png", draw_refresh(512))
    save_png("transparent.png", Image.new("RGBA", (512, 512), (0, 0, 0, 0)))

    write("Corvane.ico", ico_png(draw_app_icon(256)))
    small = draw_small_icon(32)
    save_png("half_life.png", small)
    write("half_life.ico", ico_bmp8(small))

    draw_photo(580, 369).save(os.path.join(HERE, "IMG_0228.JPG"), "JPEG", quality=90)


if __name__ == "__main__":
    main()
