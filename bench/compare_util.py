#!/usr/bin/env python3
"""Small helpers of compare.sh that need nothing beyond the standard library.

  compare_util.py bmp OUT WIDTH HEIGHT [SEED]   write a 24-bit bottom-up BMP of noise
  compare_util.py hyperfine RESULT.json          print "median stddev min max" in seconds
  compare_util.py samples FILE                   the same for a file of nanosecond samples
  compare_util.py gbench RESULT.json NAME        print "median stddev" in milliseconds of one benchmark
"""
import json
import random
import statistics
import struct
import sys


def write_bmp(path, width, height, seed):
    row = width * 3
    stride = (row + 3) // 4 * 4
    image = stride * height
    header = b"BM" + struct.pack("<IHHI", 54 + image, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image, 2835, 2835, 0, 0)
    generator = random.Random(seed)
    with open(path, "wb") as out:
        out.write(header + info)
        if stride == row:
            # Noise costs every filter the same as a photograph and cannot be skipped by a codec.
            for start in range(0, image, 1 << 26):
                out.write(generator.randbytes(min(1 << 26, image - start)))
        else:
            pad = bytes(stride - row)
            for _ in range(height):
                out.write(generator.randbytes(row) + pad)


def summary(seconds):
    spread = statistics.stdev(seconds) if len(seconds) > 1 else 0.0
    return "%.6f %.6f %.6f %.6f" % (statistics.median(seconds), spread, min(seconds), max(seconds))


def main(argv):
    if len(argv) >= 5 and argv[1] == "bmp":
        seed = int(argv[5]) if len(argv) > 5 else 1
        write_bmp(argv[2], int(argv[3]), int(argv[4]), seed)
    elif len(argv) == 3 and argv[1] == "hyperfine":
        with open(argv[2]) as f:
            print(summary(json.load(f)["results"][0]["times"]))
    elif len(argv) == 3 and argv[1] == "samples":
        with open(argv[2]) as f:
            print(summary([int(line) / 1e9 for line in f if line.strip()]))
    elif len(argv) == 4 and argv[1] == "gbench":
        with open(argv[2]) as f:
            runs = json.load(f)["benchmarks"]
        found = {}
        for run in runs:
            if run.get("run_type") == "aggregate" and run.get("run_name", "").split("/real_time")[0] == argv[3]:
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run.get("time_unit", "ns")]
                found[run["aggregate_name"]] = run["real_time"] * scale
        if "median" not in found:
            print("nan nan")
        else:
            print("%.3f %.3f" % (found["median"], found.get("stddev", 0.0)))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
