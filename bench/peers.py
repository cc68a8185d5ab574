#!/usr/bin/env python3
"""Pillow and OpenCV doing what tomarel-cli does, for compare.sh.

  peers.py pil-tint IN OUT [WxH]    grey, then one lookup table per channel; BOX reduce if WxH is given
  peers.py cv2-tint IN OUT [WxH]    cvtColor to grey, LUT per channel, merge; INTER_AREA if WxH is given
  peers.py pil-resize IN OUT WxH    BOX when reducing, BICUBIC when enlarging
  peers.py cv2-resize IN OUT WxH    INTER_AREA when reducing, INTER_CUBIC when enlarging
  peers.py inprocess BIG SMALL RUNS time the operations alone on pictures already decoded, one
                                    "key median stddev" line (milliseconds) each

The tint adds to the grey level the same per-channel offsets as tomarel's filter for (117, 137), so
the work matches; the grey levels themselves are each library's own.
"""
import statistics
import sys
import time

U, V = 117, 137


def offsets(u, v):
    # Floor of the constant part of each channel's numerator over 2^21 (Python's >> floors).
    return ((3716153 * u - 472760975) >> 21, (-721706 * u - 1497652 * v + 284016801) >> 21,
            (2940207 * v - 373827830) >> 21)


def tables():
    """Lookup tables blue, green, red: clamp(i + d)."""
    return [[min(255, max(0, i + d)) for i in range(256)] for d in offsets(U, V)]


def size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def pil_tint(image):
    from PIL import Image
    blue, green, red = tables()
    grey = image.convert("L")
    return Image.merge("RGB", (grey.point(red), grey.point(green), grey.point(blue)))


def pil_resize(image, target):
    from PIL import Image
    w, h = target
    shrinking = w <= image.width and h <= image.height
    return image.resize(target, Image.Resampling.BOX if shrinking else Image.Resampling.BICUBIC)


def cv2_tint(image):
    import cv2
    import numpy
    blue, green, red = (numpy.array(t, dtype=numpy.uint8) for t in tables())
    grey = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
    return cv2.merge((cv2.LUT(grey, blue), cv2.LUT(grey, green), cv2.LUT(grey, red)))


def cv2_resize(image, target):
    import cv2
    w, h = target
    shrinking = w <= image.shape[1] and h <= image.shape[0]
    return cv2.resize(image, target, interpolation=cv2.INTER_AREA if shrinking else cv2.INTER_CUBIC)


def run_pil(command, args):
    from PIL import Image
    image = Image.open(args[0])
    image.load()
    if command == "pil-tint":
        image = pil_tint(image)
        if len(args) > 2:
            image = pil_resize(image, size(args[2]))
    else:
        image = pil_resize(image.convert("RGB"), size(args[2]))
    image.save(args[1], "BMP")


def run_cv2(command, args):
    import cv2
    image = cv2.imread(args[0], cv2.IMREAD_COLOR)
    if image is None:
        raise SystemExit("cannot read " + args[0])
    if command == "cv2-tint":
        image = cv2_tint(image)
        if len(args) > 2:
            image = cv2_resize(image, size(args[2]))
    else:
        image = cv2_resize(image, size(args[2]))
    if not cv2.imwrite(args[1], image):
        raise SystemExit("cannot write " + args[1])


def timed(key, runs, work):
    """Prints "key median stddev" in milliseconds."""
    work()  # the first call pays for imports and lazy set-up
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        samples.append(time.perf_counter() - start)
    spread = statistics.stdev(samples) if len(samples) > 1 else 0.0
    print("%s %.3f %.3f" % (key, statistics.median(samples) * 1e3, spread * 1e3), flush=True)


def in_process(big, small, runs):
    have = []
    try:
        from PIL import Image
        have.append("pil")
    except ImportError:
        pass
    try:
        import cv2
        have.append("cv2")
    except ImportError:
        pass
    if "pil" in have:
        pbig = Image.open(big)
        pbig.load()
        psmall = Image.open(small)
        psmall.load()
        timed("pil-tint", runs, lambda: pil_tint(pbig))
        timed("pil-reduce", runs, lambda: pil_resize(pbig, (256, 256)))
        timed("pil-enlarge", runs, lambda: pil_resize(psmall, (1024, 1024)))
    if "cv2" in have:
        cbig = cv2.imread(big, cv2.IMREAD_COLOR)
        csmall = cv2.imread(small, cv2.IMREAD_COLOR)
        print("cv2-threads %d 0" % cv2.getNumThreads(), flush=True)
        timed("cv2-tint", runs, lambda: cv2_tint(cbig))
        timed("cv2-reduce", runs, lambda: cv2_resize(cbig, (256, 256)))
        timed("cv2-enlarge", runs, lambda: cv2_resize(csmall, (1024, 1024)))


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    command, args = argv[1], argv[2:]
    if command in ("pil-tint", "cv2-tint") and len(args) in (2, 3) or command in ("pil-resize", "cv2-resize") \
            and len(args) == 3:
        (run_pil if command.startswith("pil") else run_cv2)(command, args)
    elif command == "inprocess" and len(args) == 3:
        in_process(args[0], args[1], int(args[2]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
