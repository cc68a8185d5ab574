#!/usr/bin/env python3
"""Each picture format at 6000x4000, whole processes, in one run: tomarel-cli's tint beside the
floor (the same library decoding and encoding the same picture with no tone: the floor programs
here, png_floor.cpp and floor_*.cpp) and beside the peers (vips, Pillow, OpenCV) where they apply, in alternated rounds
with the order rotated each round; medians, and ratios against the floor. Then the whole-process
tint and the reduce to 256x256 beside Pillow's, and the quality of the WebP results.

  formats.py [--cli PATH] [--before PATH] [--work DIR] [--rounds N] [--formats LIST] [--peers LIST]
             [--source FILE] [--synthetic] [--keep]

--before times an older tomarel-cli in the same rounds; --peers picks the peers (vips,pil,cv2 or
none). --formats takes bmp, png, jpeg, webp-lossy, webp-lossless, tiff-none, tiff-lzw, tiff-deflate and
pillow (the tint and reduce against Pillow), comma-separated (default: all). The picture is
--source, else the largest photograph of mate-backgrounds (Elephants_5640x3172.jpg, a painting
photographed at 18 megapixels), mirrored at its edges out to 6000x4000; --synthetic (or a missing
file) makes a photo-like picture of gradients and noise instead. The floors are compiled here with
g++ and pkg-config (libturbojpeg, spng, libwebp, libtiff-4): scripts/install-deps.sh --bench
installs them with the peers. It prints figures only.

The helper modes are what the peers run as their own processes:
  formats.py pil FORMAT IN OUT      Pillow: decode, tint as bench/peers.py does, encode
  formats.py cv2 FORMAT IN OUT      OpenCV: the same
  formats.py quality EXACT DECODED  PSNR of a decoded result against the exact toned raster
"""
import argparse
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from scale import Single, cpu_name, rounds  # noqa: E402

WIDTH, HEIGHT = 6000, 4000
QUALITY = 90
PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"

# name: (input file, output extension, the floor's arguments after IN OUT or None for cat)
FORMATS = {
    "bmp": ("photo.bmp", ".bmp", None),
    "png": ("photo.png", ".png", ("png_floor",)),
    "jpeg": ("photo.jpg", ".jpg", ("floor_jpeg", str(QUALITY))),
    "webp-lossy": ("photo-lossy.webp", ".webp", ("floor_webp", str(QUALITY))),
    "webp-lossless": ("photo-lossless.webp", ".webp", ("floor_webp", "lossless")),
    "tiff-none": ("photo-none.tif", ".tif", ("floor_tiff",)),
    "tiff-lzw": ("photo-lzw.tif", ".tif", ("floor_tiff",)),
    "tiff-deflate": ("photo-deflate.tif", ".tif", ("floor_tiff",)),
}

# What each peer writes for a format: the settings tomarel-cli writes with, where the peer has them.
VIPS_SAVE = {
    "png": "[compression=6]",
    "jpeg": "[Q=%d,subsample-mode=on]" % QUALITY,
    "webp-lossy": "[Q=%d]" % QUALITY,
    "webp-lossless": "[lossless,Q=75]",
    "tiff-none": "[compression=none]",
    "tiff-lzw": "[compression=lzw,predictor=horizontal]",
    "tiff-deflate": "[compression=deflate,predictor=horizontal]",
}

FLOORS = {"floor_jpeg": "libturbojpeg", "png_floor": "spng", "floor_webp": "libwebp", "floor_tiff": "libtiff-4"}


# ---- helper modes (run as the peers' processes) ----

def tint_tables():
    from peers import tables
    return tables()  # blue, green, red


def pil_save_options(fmt):
    return {
        "bmp": {},
        "png": {"compress_level": 6},
        "jpeg": {"quality": QUALITY, "subsampling": 2},
        "webp-lossy": {"quality": QUALITY, "method": 4},
        "webp-lossless": {"lossless": True, "quality": 75, "method": 4, "exact": True},
        "tiff-none": {"compression": None},
        "tiff-lzw": {"compression": "tiff_lzw"},
        "tiff-deflate": {"compression": "tiff_adobe_deflate"},
    }[fmt]


def pil_tint_file(fmt, src, dst):
    from PIL import Image
    from peers import pil_tint
    image = Image.open(src)
    image.load()
    pil_tint(image.convert("RGB") if image.mode != "RGB" else image).save(dst, **pil_save_options(fmt))


def cv2_tint_file(fmt, src, dst):
    import cv2
    from peers import cv2_tint
    image = cv2.imread(src, cv2.IMREAD_COLOR)
    if image is None:
        raise SystemExit("cannot read " + src)
    params = {
        "bmp": [],
        "png": [cv2.IMWRITE_PNG_COMPRESSION, 6],
        "jpeg": [cv2.IMWRITE_JPEG_QUALITY, QUALITY],
        "webp-lossy": [cv2.IMWRITE_WEBP_QUALITY, QUALITY],
        "webp-lossless": [cv2.IMWRITE_WEBP_QUALITY, 101],
        "tiff-none": [cv2.IMWRITE_TIFF_COMPRESSION, 1],
        "tiff-lzw": [cv2.IMWRITE_TIFF_COMPRESSION, 5],
        "tiff-deflate": [cv2.IMWRITE_TIFF_COMPRESSION, 8],
    }[fmt]
    if not cv2.imwrite(dst, cv2_tint(image), params):
        raise SystemExit("cannot write " + dst)


def quality(exact, decoded):
    import numpy
    from PIL import Image
    a = numpy.asarray(Image.open(exact).convert("RGB"), dtype=numpy.int32)
    b = numpy.asarray(Image.open(decoded).convert("RGB"), dtype=numpy.int32)
    d = a - b
    mse = float((d * d).mean())
    psnr = float("inf") if mse == 0 else 10 * numpy.log10(255 * 255 / mse)
    print("psnr %.3f dB  max |difference| %d  mean |difference| %.4f" % (psnr, int(abs(d).max()), float(abs(d).mean())))


# ---- the benchmark ----

class Chain:
    """Processes one after the other (a peer that needs two commands)."""

    def __init__(self, steps):
        self.steps = steps
        self.outputs = [o for s in steps for o in s.outputs]

    def run(self):
        for step in self.steps:
            step.run()


def peer_python():
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and subprocess.run([candidate, "-c", "import PIL, numpy"], capture_output=True).returncode == 0:
            return candidate
    return None


def has_module(python, module):
    return python is not None and subprocess.run([python, "-c", "import " + module], capture_output=True).returncode == 0


def build_floors(folder):
    os.makedirs(folder, exist_ok=True)
    built = {}
    for name, package in FLOORS.items():
        source = os.path.join(here, name + ".cpp")
        binary = os.path.join(folder, name)
        if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", package], capture_output=True, text=True)
            if flags.returncode != 0:
                print("  %s: no %s (pkg-config), skipped" % (name, package))
                continue
            subprocess.run(["g++", "-std=c++20", "-O2", "-o", binary, source] + flags.stdout.split(), check=True)
        built[name] = binary
    return built


def synthetic(python, path):
    code = r"""
import numpy, sys
from PIL import Image
h, w = %d, %d
rng = numpy.random.default_rng(12)
y, x = numpy.mgrid[0:h, 0:w].astype(numpy.float32)
base = numpy.stack([128 + 90 * numpy.sin(x / 700 + c) * numpy.cos(y / 500 - c) for c in (0, 1.3, 2.1)], -1)
blobs = numpy.kron(rng.normal(0, 25, (h // 40, w // 40, 3)), numpy.ones((40, 40, 1)))
noise = rng.normal(0, 6, (h, w, 3))
Image.fromarray(numpy.clip(base + blobs + noise, 0, 255).astype(numpy.uint8)).save(sys.argv[1])
""" % (HEIGHT, WIDTH)
    subprocess.run([python, "-c", code, path], check=True)


def mirrored(python, source, path):
    code = r"""
import numpy, sys
from PIL import Image
a = numpy.asarray(Image.open(sys.argv[1]).convert("RGB"))[:%d, :%d]
h, w = %d, %d
ph, pw = h - a.shape[0], w - a.shape[1]
a = numpy.pad(a, ((ph // 2, ph - ph // 2), (pw // 2, pw - pw // 2), (0, 0)), mode="reflect")
Image.fromarray(a).save(sys.argv[2])
""" % (HEIGHT, WIDTH, HEIGHT, WIDTH)
    subprocess.run([python, "-c", code, source, path], check=True)


def make_inputs(python, floors, work, source, use_synthetic):
    master = os.path.join(work, "photo.bmp")
    if not os.path.exists(master):
        if not use_synthetic and source and os.path.exists(source):
            mirrored(python, source, master)
            print("picture: %s, mirrored at its edges to %dx%d" % (source, WIDTH, HEIGHT))
        else:
            synthetic(python, master)
            print("picture: synthetic %dx%d (gradients, blocks and noise)" % (WIDTH, HEIGHT))
    code = r"""
import sys
from PIL import Image
m = Image.open(sys.argv[1]); m.load()
w = sys.argv[2]
m.save(w + "/photo.png", compress_level=6)
m.save(w + "/photo.jpg", quality=%d, subsampling=2)
m.save(w + "/photo-lossy.webp", quality=%d, method=4)
m.save(w + "/photo-lossless.webp", lossless=True, quality=75, method=4)
m.save(w + "/photo-pil.tif", compression=None)
""" % (QUALITY, QUALITY)
    if not os.path.exists(os.path.join(work, "photo-lossless.webp")):
        subprocess.run([python, "-c", code, master, work], check=True)
        for scheme in ("none", "lzw", "deflate"):
            subprocess.run([floors["floor_tiff"], os.path.join(work, "photo-pil.tif"),
                            os.path.join(work, "photo-%s.tif" % scheme), scheme], check=True)
    for name in sorted(os.listdir(work)):
        if name.startswith("photo"):
            print("  %-22s %11d bytes" % (name, os.path.getsize(os.path.join(work, name))))


def commands_for(fmt, args, floors, python, work, out):
    source, ext, floor = FORMATS[fmt]
    src = os.path.join(work, source)
    found = []
    path = lambda key: os.path.join(out, key + ext)  # noqa: E731
    if floor is None:
        found.append(("floor: cat", Single(["cat", src], stdout=path("floor"), outputs=[path("floor")])))
    elif floor[0] in floors:
        found.append(("floor: " + floor[0], Single([floors[floor[0]], src, path("floor")] + list(floor[1:]),
                                                   outputs=[path("floor")])))
    found.append(("tomarel-cli --tint 117,137", Single([args.cli, "-q", "--tint", "117,137", "-o", path("tomarel"), src],
                                                        outputs=[path("tomarel")])))
    if args.before:
        found.append(("before --tint 117,137", Single([args.before, "-q", "--tint", "117,137", "-o", path("before"), src],
                                                       outputs=[path("before")])))
    if "vips" in args.peers and shutil.which("vips") and fmt in VIPS_SAVE:
        save = VIPS_SAVE[fmt]
        found.append(("vips copy (no tone)", Single(["vips", "copy", src, path("vips-copy") + save],
                                                     outputs=[path("vips-copy")])))
        grey = os.path.join(out, "vips-grey.v")
        found.append(("vips colourspace b-w | maplut", Chain([
            Single(["vips", "colourspace", src, grey, "b-w"], outputs=[grey]),
            Single(["vips", "maplut", grey, path("vips-tint") + save, os.path.join(work, "lut.ppm")],
                   outputs=[path("vips-tint")])])))
    if "pil" in args.peers and has_module(python, "PIL"):
        found.append(("Pillow tint", Single([python, __file__, "pil", fmt, src, path("pil")], outputs=[path("pil")])))
    if "cv2" in args.peers and has_module(python, "cv2"):
        found.append(("OpenCV tint", Single([python, __file__, "cv2", fmt, src, path("cv2")], outputs=[path("cv2")])))
    return found


def print_table(title, results, size_of, anchor):
    print("== " + title)
    base = results[anchor][0] if anchor in results else None
    for label, (median, low, high) in results.items():
        ratio = "  %5.2f x floor" % (median / base) if base and label != anchor else ""
        print("  %-34s %9.1f ms  (%.1f..%.1f)  %11d bytes%s" % (label, median * 1e3, low * 1e3, high * 1e3,
                                                             size_of.get(label, 0), ratio), flush=True)


def write_lut(work):
    from peers import tables
    blue, green, red = tables()
    with open(os.path.join(work, "lut.ppm"), "wb") as f:
        f.write(b"P6\n256 1\n255\n" + bytes(v for i in range(256) for v in (red[i], green[i], blue[i])))


def webp_quality(args, python, work, out):
    """The lossy result decoded against the exact toned raster; the lossless result against it too."""
    print("== WebP results against the exact toned raster (tomarel-cli --format bmp of the same source)")
    for fmt in ("webp-lossy", "webp-lossless"):
        src = os.path.join(work, FORMATS[fmt][0])
        exact = os.path.join(out, fmt + "-exact.bmp")
        result = os.path.join(out, fmt + "-result.webp")
        subprocess.run([args.cli, "-q", "--tint", "117,137", "--format", "bmp", "-o", exact, src], check=True)
        subprocess.run([args.cli, "-q", "--tint", "117,137", "-o", result, src], check=True)
        line = subprocess.run([python, __file__, "quality", exact, result], check=True, capture_output=True,
                              text=True).stdout.strip()
        print("  %-14s %11d bytes  %s" % (fmt, os.path.getsize(result), line))
        os.unlink(exact)
        os.unlink(result)


def pillow_section(args, python, work, out):
    src = os.path.join(work, "photo.bmp")
    peers = os.path.join(here, "peers.py")
    pairs = [
        ("tint", ["--tint", "117,137"], ["pil-tint", src]),
        ("tint + reduce to 256x256", ["--tint", "117,137", "--resize", "256x256"], ["pil-tint", src, None, "256x256"]),
        ("reduce to 256x256", ["--no-tone", "--resize", "256x256"], ["pil-resize", src, None, "256x256"]),
    ]
    print("== BMP 6000x4000 whole processes, tomarel-cli against Pillow (bench/peers.py)")
    for title, ours, theirs in pairs:
        mine = os.path.join(out, "ours.bmp")
        pil = os.path.join(out, "pil.bmp")
        theirs = [pil if a is None else a for a in theirs]
        if len(theirs) == 2:
            theirs.append(pil)
        runners = [("tomarel-cli", Single([args.cli, "-q"] + ours + ["-o", mine, src], outputs=[mine])),
                   ("Pillow", Single([python, peers] + theirs, outputs=[pil]))]
        results = rounds(runners, args.rounds)
        print("  %-26s tomarel-cli %8.1f ms (%.1f..%.1f)  Pillow %8.1f ms (%.1f..%.1f)  Pillow / tomarel-cli %5.2f" % (
            title, results["tomarel-cli"][0] * 1e3, results["tomarel-cli"][1] * 1e3, results["tomarel-cli"][2] * 1e3,
            results["Pillow"][0] * 1e3, results["Pillow"][1] * 1e3, results["Pillow"][2] * 1e3,
            results["Pillow"][0] / results["tomarel-cli"][0]), flush=True)


def main():
    parser = argparse.ArgumentParser(description="Formats at 6000x4000: tomarel-cli, floors, peers")
    parser.add_argument("--cli", default=os.path.join(here, "..", "build", "release", "src", "cli", "tomarel-cli"))
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else "/tmp")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--formats", default=",".join(list(FORMATS) + ["pillow"]))
    parser.add_argument("--before", help="an older tomarel-cli, timed in the same rounds")
    parser.add_argument("--peers", default="vips,pil,cv2", help="the peers to time (default vips,pil,cv2; none for none)")
    parser.add_argument("--source", default=PHOTO)
    parser.add_argument("--synthetic", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the inputs in WORK/tomarel-formats for the next run")
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)
    args.before = os.path.abspath(args.before) if args.before else None
    wanted = args.formats.split(",")
    for name in wanted:
        if name not in FORMATS and name != "pillow":
            raise SystemExit("formats.py: no format %s" % name)

    python = peer_python()
    if python is None:
        raise SystemExit("formats.py: needs a python3 with Pillow and numpy (python3-pil, python3-numpy) for the inputs")
    work = os.path.join(args.work, "tomarel-formats")
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    print("== Machine: %s, %d processors, load %s" % (cpu_name(), os.cpu_count(),
                                                     " ".join(open("/proc/loadavg").read().split()[:3])))
    print("tomarel-cli: %s" % subprocess.run([args.cli, "--version"], capture_output=True, text=True).stdout.splitlines()[0])
    if shutil.which("vips"):
        print("vips: %s" % subprocess.run(["vips", "--version"], capture_output=True, text=True).stdout.strip())
    for module in ("PIL", "cv2"):
        version = subprocess.run([python, "-c", "import %s; print(%s.__version__)" % (module, module)],
                                 capture_output=True, text=True).stdout.strip()
        print("%s: %s" % ("Pillow" if module == "PIL" else "OpenCV", version or "missing"))
    print("work: %s, %d rounds, %s" % (work, args.rounds, python))
    floors = build_floors(os.path.join(work, "bin"))
    write_lut(work)
    make_inputs(python, floors, work, args.source, args.synthetic)

    summary = []
    for fmt in (f for f in FORMATS if f in wanted):
        runners = commands_for(fmt, args, floors, python, work, out)
        size_of = {}
        results = rounds(runners, args.rounds, size_of)
        anchor = runners[0][0]
        print_table("%s, load %s" % (fmt, open("/proc/loadavg").read().split()[0]), results, size_of, anchor)
        summary.append((fmt, results, anchor))
        for name in os.listdir(out):
            os.unlink(os.path.join(out, name))

    if summary:
        print("== Summary: median ms (x floor)")
        labels = []
        for _, results, _ in summary:
            labels += [label for label in results if label not in labels and not label.startswith("floor")]
        print("  %-14s %10s" % ("format", "floor") + "".join(" %20s" % label[:20] for label in labels))
        for fmt, results, anchor in summary:
            base = results[anchor][0]
            cells = "".join(" %20s" % ("%.0f (%.2f)" % (results[l][0] * 1e3, results[l][0] / base) if l in results else "-")
                            for l in labels)
            print("  %-14s %10.0f" % (fmt, base * 1e3) + cells)

    if "webp-lossy" in wanted or "webp-lossless" in wanted:
        webp_quality(args, python, work, out)
    if "pillow" in wanted and has_module(python, "PIL"):
        pillow_section(args, python, work, out)
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] in ("pil", "cv2"):
        (pil_tint_file if sys.argv[1] == "pil" else cv2_tint_file)(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "quality":
        quality(sys.argv[2], sys.argv[3])
    else:
        main()
