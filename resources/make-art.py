#!/usr/bin/env python3
"""Paints Tarvolo's icons, button pictures and pointer.

Everything here is drawn from simple shapes (or, for the tiniest pictures, a
pixel grid) and written with the standard library only, so the files can be
regenerated anywhere:

    python3 resources/make-art.py                   # rewrites the files under resources/
    python3 resources/make-art.py --preview /tmp/p  # and writes 8x-16x enlargements to look at

The generated files are committed; the build never runs this script.
"""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent


# --------------------------------------------------------------------------
# Colours and paints


def rgba(spec):
    """'#rrggbb' or '#rrggbbaa' -> (r, g, b, a) floats in 0..1."""
    s = spec.lstrip('#')
    vals = [int(s[i:i + 2], 16) / 255 for i in range(0, len(s), 2)]
    if len(vals) == 3:
        vals.append(1.0)
    return tuple(vals)


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


class Solid:
    def __init__(self, colour):
        self.spec = colour
        self.c = rgba(colour)

    def at(self, x, y):
        return self.c

    def svg(self, defs):
        c = self.spec.lstrip('#')
        if len(c) == 8:
            return 'fill="#%s" fill-opacity="%.3f"' % (c[:6], int(c[6:], 16) / 255)
        return 'fill="#%s"' % c


_serial = [0]


def new_id(prefix):
    _serial[0] += 1
    return '%s%d' % (prefix, _serial[0])


class _Gradient:

    def __init__(self, stops):
        self.stops = [(t, rgba(c), c) for t, c in stops]

    def colour(self, t):
        t = min(1.0, max(0.0, t))
        st = self.stops
        if t <= st[0][0]:
            return st[0][1]
        for (t0, c0, _), (t1, c1, _) in zip(st, st[1:]):
            if t <= t1:
                return mix(c0, c1, (t - t0) / (t1 - t0) if t1 > t0 else 1.0)
        return st[-1][1]

    def svg_stops(self):
        out = []
        for t, _, spec in self.stops:
            c = spec.lstrip('#')
            op = '' if len(c) == 6 else ' stop-opacity="%.3f"' % (int(c[6:], 16) / 255)
            out.append('<stop offset="%.3f" stop-color="#%s"%s/>' % (t, c[:6], op))
        return ''.join(out)


class Radial(_Gradient):
    def __init__(self, cx, cy, r, stops):
        super().__init__(stops)
        self.cx, self.cy, self.r = cx, cy, r

    def at(self, x, y):
        return self.colour(math.hypot(x - self.cx, y - self.cy) / self.r)

    def svg(self, defs):
        gid = new_id('g')
        defs.append('<radialGradient id="%s" gradientUnits="userSpaceOnUse" cx="%s" cy="%s" r="%s">%s'
                    '</radialGradient>' % (gid, f(self.cx), f(self.cy), f(self.r), self.svg_stops()))
        return 'fill="url(#%s)"' % gid


class Linear(_Gradient):
    def __init__(self, x1, y1, x2, y2, stops):
        super().__init__(stops)
        self.p = (x1, y1, x2, y2)

    def at(self, x, y):
        x1, y1, x2, y2 = self.p
        dx, dy = x2 - x1, y2 - y1
        return self.colour(((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy))

    def svg(self, defs):
        gid = new_id('g')
        x1, y1, x2, y2 = self.p
        defs.append('<linearGradient id="%s" gradientUnits="userSpaceOnUse" x1="%s" y1="%s" x2="%s" y2="%s">%s'
                    '</linearGradient>' % (gid, f(x1), f(y1), f(x2), f(y2), self.svg_stops()))
        return 'fill="url(#%s)"' % gid


def paint(p):
    if p is None:  # clip outlines are never filled
        return Solid('#000000')
    return Solid(p) if isinstance(p, str) else p


def f(v):
    return ('%.3f' % v).rstrip('0').rstrip('.')


# --------------------------------------------------------------------------
# Shapes (pixel coordinates of the image being painted)


class Shape:
    def __init__(self, fill, clip=None):
        self.fill = paint(fill)
        self.clip = clip

    def contains(self, x, y):
        return self._inside(x, y) and (self.clip is None or self.clip.contains(x, y))

    def bbox(self):
        b = self._bbox()
        if self.clip is not None:
            c = self.clip.bbox()
            b = (max(b[0], c[0]), max(b[1], c[1]), min(b[2], c[2]), min(b[3], c[3]))
        return b

    def svg(self, defs):
        attrs = self.fill.svg(defs)
        if self.clip is not None:
            cid = new_id('clip')
            defs.append('<clipPath id="%s">%s</clipPath>' % (cid, self.clip._svg('')))
            attrs += ' clip-path="url(#%s)"' % cid
        return self._svg(attrs)


class Circle(Shape):
    def __init__(self, cx, cy, r, fill, clip=None):
        super().__init__(fill, clip)
        self.cx, self.cy, self.r = cx, cy, r

    def _inside(self, x, y):
        return (x - self.cx) ** 2 + (y - self.cy) ** 2 <= self.r * self.r

    def _bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)

    def _svg(self, attrs):
        return '<circle cx="%s" cy="%s" r="%s" %s/>' % (f(self.cx), f(self.cy), f(self.r), attrs)


class Ellipse(Shape):
    def __init__(self, cx, cy, rx, ry, angle, fill, clip=None):
        super().__init__(fill, clip)
        self.cx, self.cy, self.rx, self.ry, self.angle = cx, cy, rx, ry, angle
        a = math.radians(angle)
        self.ca, self.sa = math.cos(a), math.sin(a)

    def _inside(self, x, y):
        dx, dy = x - self.cx, y - self.cy
        u = dx * self.ca + dy * self.sa
        v = -dx * self.sa + dy * self.ca
        return (u / self.rx) ** 2 + (v / self.ry) ** 2 <= 1.0

    def _bbox(self):
        hw = math.hypot(self.rx * self.ca, self.ry * self.sa)
        hh = math.hypot(self.rx * self.sa, self.ry * self.ca)
        return (self.cx - hw, self.cy - hh, self.cx + hw, self.cy + hh)

    def _svg(self, attrs):
        return '<ellipse cx="%s" cy="%s" rx="%s" ry="%s" transform="rotate(%s %s %s)" %s/>' % (
            f(self.cx), f(self.cy), f(self.rx), f(self.ry), f(self.angle), f(self.cx), f(self.cy), attrs)


class Rect(Shape):
    """Axis-aligned rectangle with rounded corners of radius r."""

    def __init__(self, x, y, w, h, fill, r=0.0, clip=None):
        super().__init__(fill, clip)
        self.x, self.y, self.w, self.h, self.r = x, y, w, h, min(r, w / 2, h / 2)

    def _inside(self, x, y):
        if not (self.x <= x <= self.x + self.w and self.y <= y <= self.y + self.h):
            return False
        r = self.r
        if r <= 0:
            return True
        qx = min(max(x, self.x + r), self.x + self.w - r)
        qy = min(max(y, self.y + r), self.y + self.h - r)
        return (x - qx) ** 2 + (y - qy) ** 2 <= r * r

    def _bbox(self):
        return (self.x, self.y, self.x + self.w, self.y + self.h)

    def _svg(self, attrs):
        return '<rect x="%s" y="%s" width="%s" height="%s" rx="%s" %s/>' % (
            f(self.x), f(self.y), f(self.w), f(self.h), f(self.r), attrs)


class Poly(Shape):
    def __init__(self, pts, fill, clip=None):
        super().__init__(fill, clip)
        self.pts = pts

    def _inside(self, x, y):
        inside = False
        pts = self.pts
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside

    def _bbox(self):
        xs = [p[0] for p in self.pts]
        ys = [p[1] for p in self.pts]
        return (min(xs), min(ys), max(xs), max(ys))

    def _svg(self, attrs):
        return '<polygon points="%s" %s/>' % (' '.join('%s,%s' % (f(x), f(y)) for x, y in self.pts), attrs)


class Line(Shape):
    """A thick segment with round caps."""

    def __init__(self, x1, y1, x2, y2, width, fill, clip=None):
        super().__init__(fill, clip)
        self.p = (x1, y1, x2, y2)
        self.hw = width / 2

    def _inside(self, x, y):
        x1, y1, x2, y2 = self.p
        dx, dy = x2 - x1, y2 - y1
        ll = dx * dx + dy * dy
        t = 0.0 if ll == 0 else min(1.0, max(0.0, ((x - x1) * dx + (y - y1) * dy) / ll))
        return (x - x1 - t * dx) ** 2 + (y - y1 - t * dy) ** 2 <= self.hw * self.hw

    def _bbox(self):
        x1, y1, x2, y2 = self.p
        return (min(x1, x2) - self.hw, min(y1, y2) - self.hw, max(x1, x2) + self.hw, max(y1, y2) + self.hw)

    def _svg(self, attrs):
        x1, y1, x2, y2 = self.p
        stroke = attrs.replace('fill=', 'stroke=').replace('fill-opacity=', 'stroke-opacity=')
        return '<line x1="%s" y1="%s" x2="%s" y2="%s" stroke-width="%s" stroke-linecap="round" %s/>' % (
            f(x1), f(y1), f(x2), f(y2), f(2 * self.hw), stroke)


# --------------------------------------------------------------------------
# Rendering


class Image:
    """Straight (not premultiplied) RGBA, bytes 0..255, row-major from the top."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [(0, 0, 0, 0)] * (w * h)

    def get(self, x, y):
        return self.px[y * self.w + x]

    def set(self, x, y, c):
        self.px[y * self.w + x] = c


def render(shapes, size, ss=None):
    if ss is None:
        ss = 6 if size <= 48 else 4
    offs = [((i + 0.5) / ss, (j + 0.5) / ss) for j in range(ss) for i in range(ss)]
    n = len(offs)
    acc = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]  # premultiplied
    for sh in shapes:
        x0, y0, x1, y1 = sh.bbox()
        for py in range(max(0, int(math.floor(y0))), min(size, int(math.ceil(y1)))):
            for px in range(max(0, int(math.floor(x0))), min(size, int(math.ceil(x1)))):
                k = 0
                for dx, dy in offs:
                    if sh.contains(px + dx, py + dy):
                        k += 1
                if not k:
                    continue
                r, g, b, a = sh.fill.at(px + 0.5, py + 0.5)
                a *= k / n
                d = acc[py * size + px]
                inv = 1.0 - a
                d[0] = r * a + d[0] * inv
                d[1] = g * a + d[1] * inv
                d[2] = b * a + d[2] * inv
                d[3] = a + d[3] * inv
    img = Image(size, size)
    for i, (r, g, b, a) in enumerate(acc):
        if a <= 1e-6:
            img.px[i] = (0, 0, 0, 0)
        else:
            img.px[i] = tuple(int(round(min(1.0, v / a) * 255)) for v in (r, g, b)) + (int(round(a * 255)),)
    return img


def svg_document(shapes, size):
    defs = []
    body = [sh.svg(defs) for sh in shapes]
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '<defs>%s</defs>\n%s\n</svg>\n' % (size, size, size, size, ''.join(defs), '\n'.join(body)))


def from_grid(rows, colours):
    """Pixel art: one character per pixel, looked up in colours ('.' = clear)."""
    img = Image(len(rows[0]), len(rows))
    for y, row in enumerate(rows):
        assert len(row) == img.w, (y, row)
        for x, ch in enumerate(row):
            if ch != '.':
                r, g, b, a = rgba(colours[ch])
                img.set(x, y, (int(r * 255), int(g * 255), int(b * 255), int(a * 255)))
    return img


# --------------------------------------------------------------------------
# Artwork


def outline_width(size):
    if size <= 32:
        return 1.0
    if size <= 48:
        return 1.5
    return size / 36


def flower(S):
    """Icon group "AAA": a yellow flower head with a darker golden centre."""
    c = S / 2
    ow = outline_width(S)
    shapes = []
    n = 8 if S <= 24 else 12
    tip = S / 2 - 0.2
    # Back petals sit between the front ones, a shade deeper, so the head
    # reads as layered even where outlines merge at small sizes.
    rings = [
        (math.pi / n, tip - (0.5 if S <= 24 else S * 0.03), '#d98c00',
         Radial(c, c, S / 2, [(0.3, '#f0a800'), (1.0, '#ffc928')])),
        (0.0, tip, '#c27a00',
         Radial(c, c, S / 2, [(0.25, '#ffb400'), (0.7, '#ffdc3a'), (1.0, '#fff07a')])),
    ]
    if S <= 16:
        # too small for two layers: one ring of plump petals reads better
        rings = [(0.0, S / 2 - 0.5, '#b86e00',
                  Radial(c, c, S / 2, [(0.3, '#ffb400'), (0.75, '#ffdc3a'), (1.0, '#fff07a')]))]
    for offset, reach, edge, fill in rings:
        length = reach * (0.55 if S <= 16 else 0.56 if n == 8 else 0.6)
        width = length * (0.66 if S <= 16 else 0.48 if n == 8 else 0.36)
        dist = reach - length
        petals = []
        for i in range(n):
            a = offset + 2 * math.pi * i / n - math.pi / 2
            petals.append((c + dist * math.cos(a), c + dist * math.sin(a), math.degrees(a)))
        for x, y, deg in petals:
            shapes.append(Ellipse(x, y, length, width, deg, edge))
        for x, y, deg in petals:
            shapes.append(Ellipse(x, y, length - ow, width - ow, deg, fill))
    rc = S * (0.2 if S > 16 else 0.22)
    shapes.append(Circle(c, c, rc, '#7a4300'))
    shapes.append(Circle(c, c, rc - ow,
                         Radial(c - rc * 0.35, c - rc * 0.35, rc * 1.4,
                                [(0.0, '#e8a317'), (0.55, '#c07800'), (1.0, '#8f5400')])))
    if S >= 32:
        # seeds: a few darker dots spiralling out from the middle
        k = 9 if S < 64 else 21
        for i in range(k):
            r = (rc - ow * 1.6) * math.sqrt((i + 0.5) / k)
            a = i * 2.39996
            shapes.append(Circle(c + r * math.cos(a), c + r * math.sin(a), max(0.6, S / 64), '#8a5200'))
    shapes.append(Circle(c - rc * 0.35, c - rc * 0.38, rc * 0.28, '#ffd66a99'))
    return shapes


def person_at_monitor(S, flat=False):
    """Icon group 1: a person in front of a computer monitor with a speech bubble.

    flat paints every part in one of the 16 standard colours, for the 4-bit image.
    """
    u = S / 48
    ow = outline_width(S)
    sh = []

    def pc(rich, plain):
        return plain if flat else rich

    def box(x, y, w, h, fill, edge, r):
        sh.append(Rect(x * u, y * u, w * u, h * u, edge, r * u))
        sh.append(Rect(x * u + ow, y * u + ow, w * u - 2 * ow, h * u - 2 * ow, fill, max(0.0, r * u - ow)))

    edge = pc('#3e4650', '#000000')
    # monitor: stand, bezel, screen
    box(19, 38, 24, 5, pc(Linear(0, 38 * u, 0, 43 * u, [(0, '#c9d0d8'), (1, '#8d96a1')]), '#808080'), edge, 2)
    sh.append(Rect(27 * u, 33 * u, 8 * u, 6 * u, edge))
    sh.append(Rect(27 * u + ow, 33 * u, 8 * u - 2 * ow, 6 * u - ow, pc('#9aa3ae', '#808080')))
    box(12, 5, 35, 29, pc(Linear(0, 5 * u, 0, 34 * u, [(0, '#d7dde4'), (1, '#9ea7b2')]), '#c0c0c0'), edge, 3)
    sh.append(Rect(15 * u + ow, 8 * u + ow, 29 * u - 2 * ow, 22 * u - 2 * ow,
                   pc(Linear(16 * u, 8 * u, 40 * u, 30 * u, [(0, '#6fb3ff'), (0.55, '#2f74d6'), (1, '#1c4aa0')]),
                      '#0000ff')))
    # a glint on the glass
    if flat:
        sh.append(Line(38 * u, 11 * u, 42 * u, 11 * u, ow, '#ffffff'))
    else:
        sh.append(Poly([(34 * u, 8 * u + ow), (44 * u - ow, 8 * u + ow), (44 * u - ow, 15 * u),
                        (27 * u, 30 * u - ow), (22 * u, 30 * u - ow)], '#ffffff26'))

    # the person, seen from the front, sitting before the screen
    body = Ellipse(15 * u, 48.5 * u, 14 * u, 12.5 * u, 0, pc('#1f4a28', '#000000'))
    sh.append(body)
    sh.append(Ellipse(15 * u, 48.5 * u, 14 * u - ow, 12.5 * u - ow, 0,
                      pc(Linear(0, 36 * u, 0, 48 * u, [(0, '#3fae55'), (1, '#23773a')]), '#008000')))
    sh.append(Rect(12.5 * u, 31 * u, 5 * u, 5.5 * u, pc('#d8926a', '#ffffff')))
    head_r = 8 * u
    sh.append(Circle(15 * u, 25 * u, head_r, pc('#5a2f14', '#000000')))
    sh.append(Circle(15 * u, 25 * u, head_r - ow,
                     pc(Radial(15 * u, 25 * u, 9 * u, [(0, '#ffdcc0'), (1, '#e8a57a')]), '#ffffff')))
    hair_clip = Circle(15 * u, 25 * u, head_r - ow * 0.5, None)
    sh.append(Ellipse(15 * u, 17.5 * u, 9.5 * u, 5.2 * u, 0, pc('#6b3a17', '#000000'), clip=hair_clip))
    eye = max(0.55, 0.9 * u)
    sh.append(Circle(12.2 * u, 26 * u, eye, '#3a2210' if not flat else '#000000'))
    sh.append(Circle(17.8 * u, 26 * u, eye, '#3a2210' if not flat else '#000000'))

    # speech bubble, top left, its tail pointing down at the speaker
    line = pc('#2b3a55', '#000000')
    sh.append(Poly([(11 * u, 13 * u), (18 * u, 12.5 * u), (21.5 * u, 21.5 * u)], line))
    sh.append(Ellipse(12 * u, 8.5 * u, 11.5 * u, 7.5 * u, 0, line))
    sh.append(Poly([(12 * u, 13 * u), (17 * u, 12.5 * u), (21.5 * u - ow * 0.8, 21.5 * u - ow * 2.4)],
                   pc('#e6edf6', '#ffffff')))
    sh.append(Ellipse(12 * u, 8.5 * u, 11.5 * u - ow, 7.5 * u - ow, 0,
                      pc(Linear(0, 1 * u, 0, 16 * u, [(0, '#ffffff'), (1, '#dfe7f2')]), '#ffffff')))
    dot = max(0.75, 1.5 * u)
    for x in (7.0, 12.0, 17.0):
        sh.append(Circle(x * u, 8.7 * u, dot, pc('#2f74d6', '#000080')))
    return sh


PERSON16 = [
    '.EEEEEEE........',
    'EWWWWWWWE.......',
    'EWdWdWdWEKKKKKKK',
    'EWWWWWWWEGGGGGGK',
    '.EEEWEEEbbbbllGK',
    '....EKGbbbbbblGK',
    '..hhhhGbbbbbbbGK',
    '.hHHHHhbbbbbbbGK',
    '.hSSSShbbbbbbbGK',
    '.hSSSShbbbbbbbGK',
    '..hhhhGnnnnnnnGK',
    '...ssKGGGGGGGGGK',
    '..kTTTTkKKKKKKKK',
    '.kTTTTTTkKggK...',
    'kTTTTTTTTkGGGGK.',
    'kttttttttkKKKKK.',
]


def person16():
    return from_grid(PERSON16, {
        'E': '#2b3a55', 'W': '#ffffff', 'd': '#2f74d6', 'K': '#3e4650', 'G': '#b8c0c9', 'g': '#8a939e',
        'b': '#3f86e6', 'l': '#8cc4ff', 'n': '#2a5fc0', 'h': '#5a2f14', 'H': '#7a4420', 'S': '#f2c29b',
        's': '#d89a70', 'T': '#3fae55', 't': '#2f8f45', 'k': '#1f4a28'})


def globe16(S=16):
    """The globe on a 16-unit grid, drawn at S pixels (16, or 32 for screens at twice the density)."""
    k = S / 16

    def pts(points):
        return [(x * k, y * k) for x, y in points]

    sh = [Circle(8 * k, 8 * k, 7.7 * k, '#123a7a')]
    sea = Circle(8 * k, 8 * k, 6.75 * k,
                 Radial(5.5 * k, 5 * k, 10 * k, [(0, '#9fd2ff'), (0.45, '#3f8ee8'), (1, '#1b4fae')]))
    sh.append(sea)
    clip = Circle(8 * k, 8 * k, 6.75 * k, None)
    land = Radial(5 * k, 5 * k, 11 * k, [(0, '#8be36a'), (1, '#2a8a2a')])
    # the Americas on the left, Europe/Africa on the right
    sh.append(Poly(pts([(2.0, 4.0), (4.5, 2.0), (7.0, 2.3), (6.5, 4.2), (5.2, 5.0), (5.8, 7.0),
                        (4.6, 7.4), (3.4, 6.2), (1.2, 6.4)]), land, clip))
    sh.append(Poly(pts([(5.0, 8.2), (7.2, 8.6), (7.6, 10.4), (6.4, 12.4), (5.6, 14.6), (4.6, 14.4), (4.4, 11.0),
                        (3.6, 9.6)]), land, clip))
    sh.append(Poly(pts([(10.0, 1.8), (12.8, 2.6), (14.2, 4.6), (12.4, 5.0), (11.2, 6.2), (13.8, 7.4),
                        (14.2, 10.4), (12.4, 13.2), (11.2, 12.6), (10.6, 10.0), (9.4, 8.4), (10.0, 6.2),
                        (9.2, 4.6)]), land, clip))
    sh.append(Ellipse(5.2 * k, 4.6 * k, 2.2 * k, 1.3 * k, -35, '#ffffff70', clip))
    return sh


# Left half; the right half is its mirror image.
BUTTERFLY_LEFT = [
    '........',
    '....K...',
    '.....K..',
    'KKK...K.',
    'KYYKK..b',
    'KYOOOKKb',
    'KOORRROb',
    'KORRRROb',
    '.KORRROb',
    '..KKKKKb',
    '..KPBBBb',
    '.KBBCBBb',
    '.KBCCBPb',
    '..KBBPKb',
    '...KKK.b',
    '........',
]


def butterfly32():
    """The butterfly for screens at twice the density, from shapes: the 16-pixel
    one's colours, wings and body at 32 pixels."""
    sh = []
    wings = [
        # upper wings: yellow at the root, orange, red at the tips
        (9.5, 11.0, 8.2, 6.0, -30, Radial(12, 12, 10, [(0, '#ffe83a'), (0.45, '#ff9a12'), (1, '#ee3a1c')])),
        # lower wings: blue with cyan eyes and a purple edge
        (11.0, 21.5, 5.8, 5.2, 25, Radial(11, 22, 6.5, [(0, '#3fe0e8'), (0.55, '#2f7bff'), (1, '#8a3cf0')])),
    ]
    for cx, cy, rx, ry, angle, paint in wings:
        for x, a in ((cx, angle), (32 - cx, -angle)):
            sh.append(Ellipse(x, cy, rx + 1.1, ry + 1.1, a, '#1a1020'))
            mirrored = Radial(32 - paint.cx, paint.cy, paint.r, [(t, spec) for t, _, spec in paint.stops])
            sh.append(Ellipse(x, cy, rx, ry, a, paint if x < 16 else mirrored))
    sh.append(Rect(14.6, 7.5, 2.8, 20, '#3a2418', r=1.4))
    for x1, x2 in ((15.2, 10.5), (16.8, 21.5)):
        sh.append(Line(x1, 8.5, x2, 2.5, 1.2, '#1a1020'))
    return sh


def question32():
    """The question mark for screens at twice the density: the disc from its
    shapes at 32 pixels, the glyph's pixels doubled, as sharp as at 16."""
    sh = [Circle(16, 16, 15.6, '#0d2c78'),
          Circle(16, 16, 13.7, Radial(11.6, 10.4, 21, [(0, '#8cc4ff'), (0.4, '#3a82f0'), (1, '#1440a8')]))]
    img = render(sh, 32)
    for y, row in enumerate(QUESTION_MARK):
        for x, ch in enumerate(row):
            if ch == '#':
                for dy in (0, 1):
                    for dx in (0, 1):
                        img.set(2 * x + dx, 2 * y + dy, (255, 255, 255, 255))
    return img


def butterfly16():
    rows = [half + half[::-1] for half in BUTTERFLY_LEFT]
    return from_grid(rows, {'K': '#1a1020', 'b': '#3a2418', 'Y': '#ffe83a', 'O': '#ff9a12', 'R': '#ee3a1c',
                            'P': '#8a3cf0', 'B': '#2f7bff', 'C': '#3fe0e8'})


QUESTION_MARK = [
    '................',
    '................',
    '................',
    '......####......',
    '.....##..##.....',
    '.........##.....',
    '........##......',
    '.......##.......',
    '.......##.......',
    '................',
    '.......##.......',
    '.......##.......',
    '................',
    '................',
    '................',
    '................',
]


def question16():
    sh = [Circle(8, 8, 7.8, '#0d2c78'),
          Circle(8, 8, 6.85, Radial(5.8, 5.2, 10.5, [(0, '#8cc4ff'), (0.4, '#3a82f0'), (1, '#1440a8')]))]
    img = render(sh, 16)
    for y, row in enumerate(QUESTION_MARK):
        for x, ch in enumerate(row):
            if ch == '#':
                img.set(x, y, (255, 255, 255, 255))
    return img


# Fingertip at column 5, row 0: that pixel is the hot spot.
HAND = [
    '....###.........................',
    '...#ooo#........................',
    '...#ooo#........................',
    '...#ooo#........................',
    '...#ooo#........................',
    '...#ooo####.....................',
    '...#ooo#ooo####.................',
    '...#ooo#ooo#ooo###..............',
    '...#ooo#ooo#ooo#oo#.............',
    '##.#ooo#ooo#ooo#oo#.............',
    '#o##ooo#ooo#ooo#oo#.............',
    '#oo#oooooooooooooo#.............',
    '.#oooooooooooooooo#.............',
    '.#oooooooooooooooo#.............',
    '..#ooooooooooooooo#.............',
    '..#oooooooooooooo#..............',
    '...#ooooooooooooo#..............',
    '...#oooooooooooo#...............',
    '....#ooooooooooo#...............',
    '....#ooooooooooo#...............',
    '....#############...............',
    '....#ooooooooooo#...............',
    '....#ooooooooooo#...............',
    '....#############...............',
] + ['.' * 32] * 8
HAND_HOTSPOT = (5, 0)


def hand32():
    return from_grid(HAND, {'#': '#000000', 'o': '#ffffff'})


# --------------------------------------------------------------------------
# File formats


def png_bytes(img, palette=None, indices=None):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    w, h = img.w, img.h
    out = b'\x89PNG\r\n\x1a\n'
    if palette is None:
        out += chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
        raw = b''.join(b'\x00' + bytes(v for p in img.px[y * w:(y + 1) * w] for v in p) for y in range(h))
    else:
        out += chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 3, 0, 0, 0))
        out += chunk(b'PLTE', bytes(v for c in palette for v in c[:3]))
        alphas = [c[3] for c in palette]
        while alphas and alphas[-1] == 255:
            alphas.pop()
        if alphas:
            out += chunk(b'tRNS', bytes(alphas))
        raw = b''.join(b'\x00' + bytes(indices[y * w:(y + 1) * w]) for y in range(h))
    out += chunk(b'IDAT', zlib.compress(raw, 9))
    out += chunk(b'IEND', b'')
    return out


def exact_palette(img):
    """For pictures with at most 256 distinct RGBA values (16 x 16 ones always are)."""
    pal = sorted(set(img.px), key=lambda c: (c[3] != 0, c))
    assert len(pal) <= 256
    index = {c: i for i, c in enumerate(pal)}
    return pal, [index[c] for c in img.px]


def median_cut(colours, limit):
    boxes = [list(colours)]
    while len(boxes) < limit:
        best, span, ch = None, 0, 0
        for bi, b in enumerate(boxes):
            if len(b) < 2:
                continue
            for k in range(3):
                vals = [c[k] for c in b]
                s = max(vals) - min(vals)
                if s > span:
                    best, span, ch = bi, s, k
        if best is None:
            break
        b = sorted(boxes.pop(best), key=lambda c: c[ch])
        mid = len(b) // 2
        boxes += [b[:mid], b[mid:]]
    return [tuple(round(sum(c[k] for c in b) / len(b)) for k in range(3)) for b in boxes if b]


def nearest(pal, c):
    r, g, b = c[:3]
    best, bd = 0, None
    for i, p in enumerate(pal):
        d = 3 * (p[0] - r) ** 2 + 4 * (p[1] - g) ** 2 + 2 * (p[2] - b) ** 2
        if bd is None or d < bd:
            best, bd = i, d
    return best


VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
         (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
         (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def opaque(p):
    return p[3] >= 128


def and_mask(img):
    stride = (img.w + 31) // 32 * 4
    rows = []
    for y in range(img.h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(img.w):
            if not opaque(img.get(x, y)):
                row[x >> 3] |= 0x80 >> (x & 7)
        rows.append(bytes(row))
    return b''.join(rows)


def bmp_header(w, h, bpp, data_len):
    return struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, bpp, 0, data_len, 0, 0, 0, 0)


def dib32(img):
    xor = bytearray()
    for y in range(img.h - 1, -1, -1):
        for x in range(img.w):
            r, g, b, a = img.get(x, y)
            xor += bytes((b, g, r, a)) if a else b'\0\0\0\0'
    mask = and_mask(img)
    return bmp_header(img.w, img.h, 32, len(xor) + len(mask)) + bytes(xor) + mask


def palette_dib(img, bpp, pal, index_of):
    """Indexed image; transparent pixels use index 0 (black) so the mask leaves the screen alone."""
    stride = (img.w * bpp + 31) // 32 * 4
    xor = bytearray()
    for y in range(img.h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(img.w):
            p = img.get(x, y)
            i = index_of(p) if opaque(p) else 0
            bit = x * bpp
            row[bit >> 3] |= i << (8 - bpp - (bit & 7))
        xor += row
    table = b''.join(bytes((c[2], c[1], c[0], 0)) for c in pal) + b'\0\0\0\0' * ((1 << bpp) - len(pal))
    mask = and_mask(img)
    return bmp_header(img.w, img.h, bpp, len(xor) + len(mask)) + table + bytes(xor) + mask


def dib8(img):
    colours = [p[:3] for p in img.px if opaque(p)]
    distinct = sorted(set(colours) - {(0, 0, 0)})
    pal = [(0, 0, 0)] + (distinct if len(distinct) <= 255 else median_cut(colours, 255))
    if len(distinct) <= 255:
        lookup = {c: i for i, c in enumerate(pal)}
        return palette_dib(img, 8, pal, lambda p: lookup[p[:3]])
    cache = {}
    return palette_dib(img, 8, pal, lambda p: cache.setdefault(p[:3], nearest(pal, p)))


def dib4(img):
    cache = {}
    return palette_dib(img, 4, VGA16, lambda p: cache.setdefault(p[:3], nearest(VGA16, p)))


def dib1(img):
    """Monochrome pointer: black and white pixels, the rest clear."""
    pal = [(0, 0, 0), (255, 255, 255)]
    return palette_dib(img, 1, pal, lambda p: 1 if p[0] > 127 else 0)


def ico_bytes(entries, kind=1):
    """entries: (width, height, bpp, dib, (hotspot x, y) or None) tuples."""
    out = struct.pack('<HHH', 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    body = b''
    for w, h, bpp, dib, hot in entries:
        colours = (1 << bpp) if bpp < 8 else 0
        a, b = hot if kind == 2 else (1, bpp)
        out += struct.pack('<BBBBHHII', w % 256, h % 256, colours, 0, a, b, len(dib), offset + len(body))
        body += dib
    return out + body


def scaled_preview(img, scale):
    big = Image(img.w * scale, img.h * scale)
    for y in range(big.h):
        for x in range(big.w):
            p = img.get(x // scale, y // scale)
            if p[3] < 255:  # show transparency on a checkerboard
                bg = 200 if ((x // 4) + (y // 4)) % 2 else 240
                a = p[3] / 255
                p = tuple(int(p[k] * a + bg * (1 - a)) for k in range(3)) + (255,)
            big.set(x, y, p)
    return big


def flatten_indexed(img, bpp):
    """What an indexed icon image looks like: thresholded mask, palette colours."""
    out = Image(img.w, img.h)
    pal = None
    if bpp == 4:
        pal = VGA16
    for i, p in enumerate(img.px):
        if not opaque(p):
            continue
        c = p[:3] if pal is None else pal[nearest(pal, p)]
        out.px[i] = tuple(c) + (255,)
    return out


# --------------------------------------------------------------------------


OUT = ROOT


def write(path, data):
    path = OUT / path
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    print('wrote', path)


def main(preview_dir=None):
    flowers = {s: render(flower(s), s) for s in (16, 24, 32, 48, 64, 128, 256)}
    people = {s: render(person_at_monitor(s), s) for s in (32, 48)}
    people[16] = person16()
    people4 = render(person_at_monitor(32, flat=True), 32)

    aaa = [(s, s, 8, dib8(flowers[s]), None) for s in (16, 24, 32, 48)]
    aaa += [(s, s, 32, dib32(flowers[s]), None) for s in (16, 24, 32, 48)]
    write('icons/AAA.ico', ico_bytes(aaa))
    one = [(s, s, 8, dib8(people[s]), None) for s in (16, 32, 48)]
    one += [(32, 32, 4, dib4(people4), None)]
    one += [(s, s, 32, dib32(people[s]), None) for s in (16, 32, 48)]
    write('icons/1.ico', ico_bytes(one))

    for s, img in flowers.items():
        write('icons/hicolor/%dx%d/tarvolo.png' % (s, s), png_bytes(img))
    write('icons/hicolor/scalable/tarvolo.svg', svg_document(flower(128), 128))
    write('icons/1.svg', svg_document(person_at_monitor(128), 128))

    pictures = {'globe': render(globe16(), 16), 'butterfly': butterfly16(), 'question': question16()}
    for name, img in pictures.items():
        pal, idx = exact_palette(img)
        write('pictures/%s.png' % name, png_bytes(img, pal, idx))
    # The same pictures at 32 pixels, for screens at twice the density.
    pictures2x = {'globe': render(globe16(32), 32), 'butterfly': render(butterfly32(), 32),
                  'question': question32()}
    for name, img in pictures2x.items():
        write('pictures/%s@2x.png' % name, png_bytes(img))

    hand = hand32()
    write('cursors/hand.png', png_bytes(hand))
    write('cursors/hand.cur', ico_bytes([(32, 32, 1, dib1(hand), HAND_HOTSPOT)], kind=2))

    if preview_dir:
        pd = pathlib.Path(preview_dir)
        pd.mkdir(parents=True, exist_ok=True)
        for s, img in flowers.items():
            (pd / ('aaa-%d.png' % s)).write_bytes(png_bytes(scaled_preview(img, max(1, 256 // s))))
            if s <= 48:
                (pd / ('aaa-%d-8bit.png' % s)).write_bytes(
                    png_bytes(scaled_preview(flatten_indexed(img, 8), 256 // s)))
        for s, img in people.items():
            (pd / ('one-%d.png' % s)).write_bytes(png_bytes(scaled_preview(img, 256 // s)))
            (pd / ('one-%d-8bit.png' % s)).write_bytes(png_bytes(scaled_preview(flatten_indexed(img, 8), 256 // s)))
        (pd / 'one-32-4bit.png').write_bytes(png_bytes(scaled_preview(flatten_indexed(people4, 4), 8)))
        for name, img in pictures.items():
            (pd / ('%s.png' % name)).write_bytes(png_bytes(scaled_preview(img, 16)))
        for name, img in pictures2x.items():
            (pd / ('%s@2x.png' % name)).write_bytes(png_bytes(scaled_preview(img, 8)))
        (pd / 'hand.png').write_bytes(png_bytes(scaled_preview(hand, 8)))


if __name__ == '__main__':
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', type=pathlib.Path, default=ROOT, help='where to write (default: beside this script)')
    ap.add_argument('--preview', metavar='DIR', help='also write enlarged previews there, to look at')
    ap.add_argument('--check', action='store_true', help='paint into a scratch folder and compare with the files here')
    args = ap.parse_args()
    if not args.check:
        OUT = args.out
        main(args.preview)
    else:
        import sys
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            OUT = pathlib.Path(tmp)
            main(args.preview)
            stale = [str(p.relative_to(OUT)) for p in sorted(OUT.rglob('*')) if p.is_file()
                     and (not (ROOT / p.relative_to(OUT)).is_file()
                          or (ROOT / p.relative_to(OUT)).read_bytes() != p.read_bytes())]
        if stale:
            print('out of date (run resources/make-art.py):', ' '.join(stale))
            sys.exit(1)
        print('all pictures match their source')
