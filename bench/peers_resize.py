#!/usr/bin/python3
"""Times the resizes of stretchf_bench in two common Python image libraries, in this process.

Prints one line per case: library, filter, case, median ms, min ms, max ms over the repetitions.
Pictures are random 24-bit BGR, like the C++ benchmark's. Usage:
    /usr/bin/python3 bench/peers_resize.py [--repetitions N] [--threads N]
--threads sets OpenCV's worker threads (0 = its default); Pillow resizes on one thread.
"""

import argparse
import statistics
import sys
import time

CASES = [
    # name, source (width, height), destination (width, height), reducing
    ("preview 6000x4000->256x256", (6000, 4000), (256, 256), True),
    ("enlarge 256x256->1024x1024", (256, 256), (1024, 1024), False),
    ("enlarge 1920x1080->3840x2160", (1920, 1080), (3840, 2160), False),
]


def timed(function, repetitions):
    function()  # warm-up: first-touch allocations and library set-up
    samples = []
    for _ in range(repetitions):
        start = time.perf_counter()
        function()
        samples.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(samples), min(samples), max(samples)


def report(library, method, case, figures):
    median, low, high = figures
    print(f"{library:8} {method:12} {case:30} median {median:8.2f} ms  min {low:8.2f}  max {high:8.2f}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repetitions", type=int, default=15)
    parser.add_argument("--threads", type=int, default=0)
    arguments = parser.parse_args()

    import numpy

    generator = numpy.random.default_rng(12345)
    sources = {size: generator.integers(0, 256, (size[1], size[0], 3), dtype=numpy.uint8) for _, size, _, _ in CASES}

    try:
        import cv2

        if arguments.threads > 0:
            cv2.setNumThreads(arguments.threads)
        threads = cv2.getNumThreads()
        for case, size, target, reducing in CASES:
            source = sources[size]
            method = cv2.INTER_AREA if reducing else cv2.INTER_CUBIC
            name = "INTER_AREA" if reducing else "INTER_CUBIC"
            report(f"cv2/{threads}t", name, case,
                   timed(lambda: cv2.resize(source, target, interpolation=method), arguments.repetitions))
    except ImportError:
        print("cv2 missing (apt-get install python3-opencv)")

    try:
        from PIL import Image

        for case, size, target, reducing in CASES:
            picture = Image.fromarray(sources[size], "RGB")
            method = Image.Resampling.BOX if reducing else Image.Resampling.BICUBIC
            name = "BOX" if reducing else "BICUBIC"
            report("pillow", name, case, timed(lambda: picture.resize(target, method), arguments.repetitions))
    except ImportError:
        print("PIL missing (apt-get install python3-pil)")


if __name__ == "__main__":
    main()
