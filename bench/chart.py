#!/usr/bin/env python3
"""Turns the output of bench/compare into an SVG chart of its medians.

Reads the "== medians over N rounds ==" table (from a file or standard input) and
draws three panels, each with its values written beside the marks:
  - time per phase: one row per contender under each phase that took time for any
    contender (a phase that is zero everywhere is left out), on a logarithmic axis,
    so that equal ratios are equal distances (the contenders differ by orders of
    magnitude); marks are dots, since a bar's length means nothing on a log axis;
  - file size, on a logarithmic axis as well;
  - peak memory, as bars on a linear axis from zero.

    build/release/bench/compare --rounds 3 | tee compare.txt
    python3 bench/chart.py compare.txt > bench/compare.svg
"""
import html
import math
import sys

PHASES = ["insert", "commit", "count", "close", "reopen+count", "lookups", "txn-batch",
          "txn-small", "rollback", "total"]
COLORS = ["#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#b07aa1", "#444444"]
# A phase under this many seconds counts as zero: compare prints three decimals.
TIME_RESOLUTION = 0.0005


def read_medians(lines):
    """The median rows: contender -> {"seconds": [...PHASES], "rss": MiB, "file": MiB}."""
    rows = {}
    inside = False
    for line in lines:
        if line.startswith("== medians"):
            inside = True
            continue
        if not inside:
            continue
        fields = line.split()
        if not fields or fields[0] == "insert":
            continue
        if fields[0].startswith("median"):
            break
        seconds = [float(f[:-1]) for f in fields[1:1 + len(PHASES)] if f.endswith("s")]
        rest = fields[1 + len(PHASES):]
        if len(seconds) != len(PHASES) or len(rest) != 4 or rest[1] != "MiB" or rest[3] != "MiB":
            continue
        rows[fields[0]] = {"seconds": seconds, "rss": float(rest[0]), "file": float(rest[2])}
    if not rows:
        raise SystemExit("chart: no '== medians' table in the input")
    return rows


def fmt_seconds(s):
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 0.001:
        return f"{s * 1000:.0f} ms" if s >= 0.01 else f"{s * 1000:.1f} ms"
    return "< 1 ms"


def fmt_mib(m):
    return f"{m:,.0f} MiB" if m >= 100 else f"{m:.1f} MiB"


def tick_label(value, fmt):
    """An axis label: the value's own format without needless decimals (1 s, 10 MiB)."""
    text = fmt(value)
    number, _, unit = text.partition(" ")
    if "." in number:
        number = number.rstrip("0").rstrip(".")
    return f"{number} {unit}".strip()


class Panel:
    """One horizontal panel: rows of (label, value, color), a value axis, a title."""

    LABEL_W, PLOT_W, ROW_H, HEAD = 190, 520, 15, 34

    def __init__(self, title, rows, fmt, log):
        self.title, self.rows, self.fmt, self.log = title, rows, fmt, log
        values = [v for _, v, _ in rows if v > 0]
        if log:
            self.lo = 10 ** math.floor(math.log10(min(values)))
            self.hi = 10 ** math.ceil(math.log10(max(values)))
            if self.hi <= self.lo:
                self.hi = self.lo * 10
        else:
            self.lo, self.hi = 0.0, max(values) * 1.1

    def height(self):
        return self.HEAD + len(self.rows) * self.ROW_H + 30

    def x_of(self, v):
        if self.log:
            v = max(v, self.lo)
            frac = math.log10(v / self.lo) / math.log10(self.hi / self.lo)
        else:
            frac = v / self.hi
        return self.LABEL_W + frac * self.PLOT_W

    def ticks(self):
        if self.log:
            t, out = self.lo, []
            while t <= self.hi * 1.0001:
                out.append(t)
                t *= 10
            return out
        step = 10 ** math.floor(math.log10(self.hi))
        if self.hi / step < 3:
            step /= 5
        elif self.hi / step < 6:
            step /= 2
        return [i * step for i in range(int(self.hi / step) + 1)]

    def draw(self, y0):
        out = [f'<text x="10" y="{y0 + 16}" font-size="13" font-weight="bold">'
               f'{self.title}</text>']
        top = y0 + self.HEAD
        bottom = top + len(self.rows) * self.ROW_H
        for t in self.ticks():
            x = self.x_of(t)
            out.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{top - 4}" y2="{bottom}" '
                       f'stroke="#ddd"/>')
            label = html.escape(tick_label(t, self.fmt)) if t > 0 else "0"
            out.append(f'<text x="{x:.1f}" y="{bottom + 14}" text-anchor="middle" '
                       f'fill="#666">{label}</text>')
        for i, (label, value, color) in enumerate(self.rows):
            y = top + i * self.ROW_H + self.ROW_H / 2
            out.append(f'<text x="{self.LABEL_W - 8}" y="{y + 4:.1f}" '
                       f'text-anchor="end">{html.escape(label)}</text>')
            x = self.x_of(value)
            if self.log:
                out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="4.5" fill="{color}"/>')
            else:
                out.append(f'<rect x="{self.LABEL_W}" y="{y - 5:.1f}" '
                           f'width="{x - self.LABEL_W:.1f}" height="10" fill="{color}"/>')
            out.append(f'<text x="{x + 8:.1f}" y="{y + 4:.1f}">{html.escape(self.fmt(value))}</text>')
        return out


def panels(rows):
    names = list(rows)
    contender_color = {n: COLORS[i % len(COLORS)] for i, n in enumerate(names)}
    time_rows = []
    for p, phase in enumerate(PHASES):
        if all(rows[n]["seconds"][p] < TIME_RESOLUTION for n in names):
            continue  # zero for everyone: nothing to compare
        for n in names:
            time_rows.append((f"{phase}: {n}", rows[n]["seconds"][p], contender_color[n]))
    return [
        Panel("Time per phase (log scale: each gridline is 10\u00d7 the last)", time_rows,
              fmt_seconds, log=True),
        Panel("File size (log scale)", [(n, rows[n]["file"], contender_color[n]) for n in names],
              fmt_mib, log=True),
        Panel("Peak memory (linear scale from 0)",
              [(n, rows[n]["rss"], contender_color[n]) for n in names], fmt_mib, log=False),
    ]


def svg(rows):
    drawn = panels(rows)
    width = Panel.LABEL_W + Panel.PLOT_W + 90
    height = 30 + sum(p.height() for p in drawn)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           '<text x="10" y="18" font-size="14">bench/compare: medians over the rounds, '
           'values written beside each mark</text>']
    y = 30
    for p in drawn:
        out.extend(p.draw(y))
        y += p.height()
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) > 2:
        raise SystemExit("usage: chart.py [compare-output.txt] > chart.svg")
    source = open(sys.argv[1], encoding="utf-8") if len(sys.argv) == 2 else sys.stdin
    with source:
        sys.stdout.write(svg(read_medians(source)))


if __name__ == "__main__":
    main()
