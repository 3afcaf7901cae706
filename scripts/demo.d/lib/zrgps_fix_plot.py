#!/usr/bin/env python3
"""The position engine's fixes beside rnx2rtkp's positions and the sky's truth, east and
north of the receiver's start, each fix with its reported accuracy as a circle.
Usage: zrgps_fix_plot.py CSV PNG TITLE"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    src, png, title = sys.argv[1], sys.argv[2], sys.argv[3]
    rows = list(csv.DictReader(open(src)))
    by = {}
    for r in rows:
        by.setdefault(r["source"], []).append(r)
    fig, ax = plt.subplots(figsize=(7, 7))
    style = {"truth": ("k.-", "sky's receiver"), "rnx2rtkp": ("b+", "rnx2rtkp"), "filter": ("r.", "position engine"),
             "ls": ("m.", "position engine, least squares"),
             "tunnel": ("g.", "position engine, no satellite (external location, dead reckoning)")}
    for k, (fmt, label) in style.items():
        pts = by.get(k, [])
        if not pts:
            continue
        ax.plot([float(p["east"]) for p in pts], [float(p["north"]) for p in pts], fmt, label=label)
    for p in by.get("filter", []) + by.get("tunnel", []):
        ax.add_patch(plt.Circle((float(p["east"]), float(p["north"])), float(p["acc"]), fill=False, lw=0.3,
                                color="r", alpha=0.3))
    ax.set_aspect("equal", adjustable="datalim")
    ax.set_xlabel("east (m)")
    ax.set_ylabel("north (m)")
    ax.set_title(title)
    ax.legend(loc="best")
    fig.savefig(png, dpi=110)


if __name__ == "__main__":
    main()
