#!/usr/bin/env python3
"""Turns the output of bench/compare into an SVG bar chart of the medians.

Reads the "== medians over N rounds ==" table (from a file or standard input) and
writes one group of bars per contender: a bar per phase that took time, and the
total, on a logarithmic time axis (the contenders differ by orders of magnitude).

    build/release/bench/compare --rounds 3 | tee compare.txt
    python3 bench/chart.py compare.txt > bench/compare.svg
"""
import math
import sys

PHASES = ["insert", "commit", "count", "close", "reopen+count", "lookups", "total"]
COLORS = ["#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#444444"]


def read_medians(lines):
    """The median rows: contender name -> seconds per phase (PHASES order)."""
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
        if len(seconds) == len(PHASES):
            rows[fields[0]] = seconds
    if not rows:
        raise SystemExit("chart: no '== medians' table in the input")
    return rows


def svg(rows):
    floor_s = 0.001  # the axis starts at 1 ms; shorter phases show no bar
    top = max(max(v) for v in rows.values())
    decades = max(1, math.ceil(math.log10(top / floor_s)))
    bar_w, gap, left, plot_h, head = 12, 24, 60, 300, 40
    group_w = bar_w * len(PHASES)
    width = left + len(rows) * (group_w + gap) + 20
    height = head + plot_h + 60 + 20 * len(PHASES) // 2

    def y_of(seconds):
        if seconds <= floor_s:
            return head + plot_h
        return head + plot_h - plot_h * math.log10(seconds / floor_s) / decades

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<text x="{left}" y="20" font-size="13">bench/compare: medians per phase '
           f'(seconds, log scale)</text>']
    for d in range(decades + 1):
        y = head + plot_h - plot_h * d / decades
        label = f"{floor_s * 10 ** d:g}s"
        out.append(f'<line x1="{left}" x2="{width - 10}" y1="{y:.1f}" y2="{y:.1f}" '
                   f'stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    for g, (name, seconds) in enumerate(rows.items()):
        x0 = left + 10 + g * (group_w + gap)
        for p, value in enumerate(seconds):
            y = y_of(value)
            out.append(f'<rect x="{x0 + p * bar_w}" y="{y:.1f}" width="{bar_w - 2}" '
                       f'height="{head + plot_h - y:.1f}" fill="{COLORS[p]}">'
                       f'<title>{name} {PHASES[p]}: {value:.3f}s</title></rect>')
        out.append(f'<text x="{x0 + group_w / 2}" y="{head + plot_h + 16}" '
                   f'text-anchor="middle">{name}</text>')
    for p, phase in enumerate(PHASES):
        x = left + (p % 4) * 130
        y = head + plot_h + 36 + (p // 4) * 18
        out.append(f'<rect x="{x}" y="{y - 9}" width="10" height="10" fill="{COLORS[p]}"/>')
        out.append(f'<text x="{x + 14}" y="{y}">{phase}</text>')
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
