#!/usr/bin/env python3
"""Writes a table of generated EQ files of the kinds people publish
(headphone corrections with peaks and shelves, some beyond the bands'
reach, some with LSQ/HSQ shelves, room corrections with many peaks) into
the folder given. Fixed seed: the same files every run."""
import math
import random
import sys

out = sys.argv[1]
rnd = random.Random(27)


def write(name, preamp, filters):
    with open(f"{out}/{name}.txt", "w") as f:
        if preamp is not None:
            f.write(f"Preamp: {preamp:.1f} dB\n")
        for i, (t, fc, g, q) in enumerate(filters, 1):
            gain = "" if g is None else f" Gain {g:.1f} dB"
            qq = "" if q is None else f" Q {q:.2f}"
            f.write(f"Filter {i}: ON {t} Fc {fc:.0f} Hz{gain}{qq}\n")


def peaks(n, lo=20, hi=16000, g=8, qlo=0.5, qhi=5):
    return [("PK", lo * (hi / lo) ** rnd.random(), rnd.uniform(-g, g), rnd.uniform(qlo, qhi)) for _ in range(n)]


for k in range(4):  # over-ear: a bass shelf, mid peaks, a deep cut high up
    f = [("LSC", 105, rnd.uniform(4, 7), 0.71)] + peaks(6, 100, 8000, 5) + [("PK", 19500, -10.7, 1.5)]
    write(f"overear{k}", -rnd.uniform(5, 8), f)
for k in range(4):  # in-ear: peaks around 10-12 kHz of small gain, a treble shelf
    f = peaks(4, 30, 6000, 4) + [("PK", rnd.uniform(9500, 12000), rnd.uniform(-2, -1), rnd.uniform(2, 6)),
                                  ("HSC", 10000, rnd.uniform(-4, 3), 0.71)]
    write(f"inear{k}", -rnd.uniform(2, 5), f)
for k in range(3):  # LSQ / HSQ shelves with their Q
    f = [("LSQ", rnd.uniform(80, 300), rnd.uniform(-8, 8), rnd.uniform(0.5, 1.2)),
         ("HSQ", rnd.uniform(3000, 9000), rnd.uniform(-8, 8), rnd.uniform(0.5, 1.2))] + peaks(3, 200, 5000, 6)
    write(f"shelfq{k}", -3.0, f)
for k in range(3):  # room corrections: many narrow cuts below 300 Hz
    write(f"room{k}", None, peaks(10, 20, 300, 10, 2, 12))
for k in range(2):  # a few small peaks only: little to gain
    write(f"small{k}", -1.0, peaks(3, 100, 10000, 1.2, 0.5, 2))
