#!/usr/bin/env python3
"""Pixel probes on a screenshot, for the window tests.

  screen.py FILE.png pixel X Y              prints R G B
  screen.py FILE.png near X Y RRGGBB [TOL]  exit 0 when the pixel is that colour
  screen.py FILE.png count X Y W H RRGGBB [TOL]
                                            prints how many pixels of the area are that colour
  screen.py FILE.png size                   prints W H
  screen.py FILE.png centre X Y W H RRGGBB [TOL]
                                            prints the mean position of the area's pixels of that colour
  screen.py FILE.png box X Y W H RRGGBB [TOL]
                                            prints the bounding box (x0 y0 x1 y1) of the area's pixels of that colour
  screen.py FILE.png segments X Y W RRGGBB TOL MINLEN
                                            prints the middle x of each horizontal run of that colour
                                            along row Y, at least MINLEN pixels long
  screen.py FILE.png runs X Y W H RRGGBB [TOL]
                                            prints the middle x of each run of columns holding that colour
                                            (runs closer than 12 pixels join)
"""
import subprocess
import sys


def load(path):
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maximum, then the bytes.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[pos + 1:]


def colour(hex_text):
    return tuple(int(hex_text[i:i + 2], 16) for i in (0, 2, 4))


def main():
    path, what, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    width, height, data = load(path)

    def pixel(x, y):
        i = (y * width + x) * 3
        return tuple(data[i:i + 3])

    def close(p, c, tol):
        return all(abs(a - b) <= tol for a, b in zip(p, c))

    if what == "size":
        print(width, height)
    elif what == "pixel":
        print(*pixel(int(args[0]), int(args[1])))
    elif what == "near":
        tol = int(args[3]) if len(args) > 3 else 6
        sys.exit(0 if close(pixel(int(args[0]), int(args[1])), colour(args[2]), tol) else 1)
    elif what == "count":
        x0, y0, w, h = (int(v) for v in args[:4])
        c, tol = colour(args[4]), int(args[5]) if len(args) > 5 else 6
        print(sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if close(pixel(x, y), c, tol)))
    elif what == "segments":
        x0, y, w = (int(v) for v in args[:3])
        c, tol, minlen = colour(args[3]), int(args[4]), int(args[5])
        out, start = [], None
        for x in range(x0, x0 + w + 1):
            hit = x < x0 + w and close(pixel(x, y), c, tol)
            if hit and start is None:
                start = x
            elif not hit and start is not None:
                if x - start >= minlen:
                    out.append((start + x - 1) // 2)
                start = None
        print(*out)
    elif what in ("centre", "runs", "box"):
        x0, y0, w, h = (int(v) for v in args[:4])
        c, tol = colour(args[4]), int(args[5]) if len(args) > 5 else 6
        hits = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w) if close(pixel(x, y), c, tol)]
        if not hits:
            sys.exit(1)
        if what == "box":
            print(min(x for x, _ in hits), min(y for _, y in hits), max(x for x, _ in hits), max(y for _, y in hits))
        elif what == "centre":
            print(sum(x for x, _ in hits) // len(hits), sum(y for _, y in hits) // len(hits))
        else:
            columns = sorted({x for x, _ in hits})
            runs = [[columns[0], columns[0]]]
            for x in columns[1:]:
                if x - runs[-1][1] < 12:
                    runs[-1][1] = x
                else:
                    runs.append([x, x])
            print(*((a + b) // 2 for a, b in runs))
    else:
        sys.exit("unknown probe " + what)


main()
