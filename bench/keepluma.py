#!/usr/bin/env python3
"""JPEG to JPEG at 6000x4000, whole processes: tomarel-cli's pixel route (decode, tone, encode)
beside --jpeg-keep-luma (luma's DCT blocks copied, chroma one level) and the TurboJPEG floor
(floor_jpeg: decode to RGB and encode at quality 90, no tone), in alternated rounds with the order
rotated each round; medians and ratios against the floor. Then the picture: PSNR of the
keep-luma result against the pixel route's, and of both against the exact toning of the decoded
source (tomarel-cli --format bmp, no second encode), with the output sizes.

  keepluma.py [--cli PATH] [--work DIR] [--rounds N] [--source FILE] [--synthetic] [--tint U,V]

The picture is bench/formats.py's: --source, else Elephants_5640x3172.jpg of mate-backgrounds,
mirrored at its edges to 6000x4000 and saved by Pillow at quality 90, 4:2:0 (--synthetic, or a
missing file, makes the photo-like one of gradients and noise). Needs Pillow and NumPy
(python3-pil, python3-numpy) and libturbojpeg's headers for the floor. It prints figures only.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import formats  # noqa: E402
from scale import Single, cpu_name, rounds, table  # noqa: E402


def psnr(python, a, b):
    code = r"""
import numpy, sys
from PIL import Image
x = numpy.asarray(Image.open(sys.argv[1]).convert("RGB"), dtype=numpy.int32)
y = numpy.asarray(Image.open(sys.argv[2]).convert("RGB"), dtype=numpy.int32)
d = x - y
mse = float((d * d).mean())
luma = lambda p: 0.299 * p[..., 0] + 0.587 * p[..., 1] + 0.114 * p[..., 2]
dl = luma(x) - luma(y)
msel = float((dl * dl).mean())
db = lambda m: float("inf") if m == 0 else 10 * numpy.log10(255 * 255 / m)
print("%.2f %.2f %d" % (db(mse), db(msel), int(numpy.abs(d).max())))
"""
    out = subprocess.run([python, "-c", code, a, b], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "release", "src", "cli", "tomarel-cli"))
    parser.add_argument("--work", default=None, help="a folder for the pictures (default: a new one on /dev/shm)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--source", default=formats.PHOTO)
    parser.add_argument("--synthetic", action="store_true")
    parser.add_argument("--tint", default="117,137")
    args = parser.parse_args()
    python = formats.peer_python()
    if python is None:
        raise SystemExit("keepluma.py needs Pillow and NumPy (python3-pil, python3-numpy)")
    made = args.work is None
    work = args.work or tempfile.mkdtemp(prefix="tomarel-keepluma-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.makedirs(work, exist_ok=True)
    try:
        floors = formats.build_floors(os.path.join(work, "floors"))
        master = os.path.join(work, "photo.bmp")
        photo = os.path.join(work, "photo.jpg")
        if not os.path.exists(photo):
            if not args.synthetic and args.source and os.path.exists(args.source):
                formats.mirrored(python, args.source, master)
                print("picture: %s, mirrored at its edges to %dx%d" % (args.source, formats.WIDTH, formats.HEIGHT))
            else:
                formats.synthetic(python, master)
                print("picture: synthetic %dx%d" % (formats.WIDTH, formats.HEIGHT))
            subprocess.run([python, "-c", "import sys\nfrom PIL import Image\n"
                            "Image.open(sys.argv[1]).save(sys.argv[2], quality=%d, subsampling=2)" % formats.QUALITY,
                            master, photo], check=True)
        print("cpu: %s; %s: %d bytes; tint %s" % (cpu_name(), photo, os.path.getsize(photo), args.tint))
        out = lambda name: os.path.join(work, name)  # noqa: E731
        tint = ["--tint", args.tint]
        runners = []
        if "floor_jpeg" in floors:
            runners.append(("floor: floor_jpeg", Single([floors["floor_jpeg"], photo, out("floor.jpg"), str(formats.QUALITY)],
                                                        outputs=[out("floor.jpg")])))
        runners.append(("tomarel-cli (pixels)", Single([args.cli, "-q"] + tint + ["-o", out("exact.jpg"), photo],
                                                      outputs=[out("exact.jpg")])))
        runners.append(("tomarel-cli --jpeg-keep-luma", Single([args.cli, "-q", "--jpeg-keep-luma"] + tint +
                                                              ["-o", out("kept.jpg"), photo], outputs=[out("kept.jpg")])))
        if shutil.which("taskset"):
            # One processor: a job of a batch with as many jobs as processors has that share.
            cpu = ["taskset", "-c", str(os.cpu_count() - 1)]
            runners.append(("one processor: tomarel-cli (pixels)", Single(cpu + runners[-2][1].argv,
                                                                          outputs=[out("exact.jpg")])))
            runners.append(("one processor: --jpeg-keep-luma", Single(cpu + runners[-2][1].argv,
                                                                      outputs=[out("kept.jpg")])))
        with open("/proc/loadavg") as f:
            print("load before: " + " ".join(f.read().split()[:3]))
        results = rounds(runners, args.rounds)
        with open("/proc/loadavg") as f:
            print("load after: " + " ".join(f.read().split()[:3]))
        table("JPEG to JPEG, median of %d rounds" % args.rounds, results,
              "floor: floor_jpeg" if "floor_jpeg" in floors else None)
        if "floor_jpeg" in floors:
            exact = results["tomarel-cli (pixels)"][0]
            kept = results["tomarel-cli --jpeg-keep-luma"][0]
            print("  keep-luma / pixel route: %.2f" % (kept / exact))
            if "one processor: --jpeg-keep-luma" in results:
                print("  on one processor, keep-luma / pixel route: %.2f" % (
                    results["one processor: --jpeg-keep-luma"][0] / results["one processor: tomarel-cli (pixels)"][0]))

        for label in ("tomarel-cli (pixels)", "tomarel-cli --jpeg-keep-luma"):
            dict(runners)[label].run()
        subprocess.run([args.cli, "-q", "--format", "bmp"] + tint + ["-o", out("ideal.bmp"), photo], check=True)
        print("== the pictures (PSNR over RGB, over luma, largest difference of a sample)")
        for a, b, what in (("kept.jpg", "exact.jpg", "keep-luma against the pixel route"),
                           ("kept.jpg", "ideal.bmp", "keep-luma against the toned source"),
                           ("exact.jpg", "ideal.bmp", "pixel route against the toned source")):
            rgb, luma, worst = psnr(python, out(a), out(b))
            print("  %-40s %6.2f dB  luma %6.2f dB  max %d" % (what, rgb, luma, worst))
        for name in ("exact.jpg", "kept.jpg"):
            print("  %-12s %11d bytes" % (name, os.path.getsize(out(name))))
    finally:
        if made:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
