#!/usr/bin/env python3
"""Each kind's highest and lowest vs_conv over the calibration sweeps given, a point at its median.

A virtual machine's neighbours slow some points for seconds at a time, so one sweep can read a point far
from the next. Run the sweep a few times, some minutes apart, and merge the logs:

    tarvo_bench --benchmark_filter=CostCalibration --benchmark_min_time=0.1 > sweep1.log   # and 2, 3
    tools/calibration_table.py sweep1.log sweep2.log sweep3.log
"""
import statistics
import sys
from collections import defaultdict


def read_points(paths):
    points = defaultdict(list)  # (kind, point) -> vs_conv of each sweep
    for path in paths:
        with open(path) as log:
            for line in log:
                fields = line.split()
                if len(fields) >= 6 and fields[:2] == ["calibration", "point"] and fields[4] == "vs_conv":
                    points[(fields[2], fields[3])].append(float(fields[5]))
    return points


def main(paths):
    if not paths:
        sys.exit(__doc__)
    kinds = defaultdict(list)
    for (kind, point), values in read_points(paths).items():
        kinds[kind].append((statistics.median(values), min(values), max(values), len(values), point))
    print(f"{'kind':22} {'pts':>4}  {'highest median':42} {'lowest median':42} single sweeps")
    for kind in sorted(kinds):
        rows = kinds[kind]
        high = max(rows)
        low = min(rows)
        spread = f"{min(r[1] for r in rows):.3g}-{max(r[2] for r in rows):.3g}"
        print(f"{kind:22} {len(rows):4}  {high[0]:6.3g} {high[4]:35} {low[0]:6.3g} {low[4]:35} {spread}")


if __name__ == "__main__":
    main(sys.argv[1:])
