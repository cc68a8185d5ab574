#!/usr/bin/env python3
"""JPEG and TIFF tint-only jobs of tomarel-cli as whole processes: peak memory (GNU time's maximum
resident set size) and time (medians of alternated rounds), one build beside another, and whether
their results are the same bytes.

  stream_rows.py --cli PATH [--before PATH] [--work DIR] [--rounds N] [--jobs N]
                 [--sizes 6000x4000,12000x8000] [--sections same,memory,time] [--only TEXT]

The sources are made once in --work (default /dev/shm/tomarel-stream-rows): noise as a BMP, a JPEG
of it written by the --cli build (quality 90, 4:2:0), and TIFFs of that JPEG written by vips
(uncompressed strips, LZW strips, deflate strips, LZW tiles) when vips is there. It prints figures
only. --only keeps the sources whose name holds TEXT ("jpeg", "tiff none").
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_util import write_bmp  # noqa: E402


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def make_sources(cli, work, sizes):
    sources = []  # (name, path)
    vips = shutil.which("vips")
    for width, height in sizes:
        tag = "%dx%d" % (width, height)
        bmp = os.path.join(work, tag + ".bmp")
        jpeg = os.path.join(work, tag + ".jpg")
        if not os.path.exists(bmp):
            write_bmp(bmp, width, height, 1)
        if not os.path.exists(jpeg):
            run([cli, "--no-tone", "--format", "jpeg", "--quality", "90", "-o", jpeg, bmp])
        sources.append(("jpeg " + tag, jpeg))
        if vips is None:
            continue
        for name, options in (("tiff none", ["--compression", "none"]), ("tiff lzw", ["--compression", "lzw"]),
                              ("tiff deflate", ["--compression", "deflate"]),
                              ("tiff lzw tiles", ["--compression", "lzw", "--tile"])):
            path = os.path.join(work, "%s %s.tif" % (tag, name.replace(" ", "-")))
            if not os.path.exists(path):
                run([vips, "tiffsave", jpeg, path] + options)
            sources.append(("%s %s" % (name, tag), path))
    return sources


TONINGS = (("--tint 117,137", []), ("--no-tone", ["--no-tone"]), ("--split", ["--split", "150,112:104,138"]),
           ("--strength 40", ["--strength", "40"]))


def same_section(builds, sources, work):
    print("== Same bytes: each build's result of each source and toning")
    names = list(builds)
    for name, path in sources:
        for label, options in TONINGS:
            results = []
            for build in names:
                out = os.path.join(work, "out-%s%s" % (build, os.path.splitext(path)[1]))
                run([builds[build], "-o", out] + options + [path])
                results.append(out)
            same = all(subprocess.run(["cmp", "-s", results[0], other]).returncode == 0 for other in results[1:])
            print("  %-28s %-16s %s" % (name, label, "same" if same else "DIFFERENT"))
            for out in results:
                os.remove(out)


def peak_kb(argv, work):
    report = os.path.join(work, "time.txt")
    run(["/usr/bin/time", "-f", "%M", "-o", report] + argv)
    with open(report) as f:
        return int(f.read().split()[-1])


def memory_section(builds, sources, work, jobs):
    print("== Peak memory, MB (maximum resident set size), tint only")
    print("  %-28s" % "source" + "".join("%14s" % build for build in builds))
    for name, path in sources:
        out = os.path.join(work, "out" + os.path.splitext(path)[1])
        row = []
        for build in builds:
            row.append(peak_kb([builds[build], "-o", out, path], work) / 1024)
            os.remove(out)
        print("  %-28s" % name + "".join("%14.1f" % mb for mb in row))
    # Many big files at once: copies (not links) of the first source of each format.
    firsts = {}
    for name, path in sources:
        firsts.setdefault(name.split()[0] + " " + name.split()[-1], path)
    for name, path in firsts.items():
        if not name.endswith("6000x4000"):
            continue
        folder = os.path.join(work, "many")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        inputs = []
        for i in range(jobs):
            copy = os.path.join(folder, "%02d%s" % (i, os.path.splitext(path)[1]))
            shutil.copyfile(path, copy)
            inputs.append(copy)
        row = []
        for build in builds:
            outdir = os.path.join(work, "many-out")
            shutil.rmtree(outdir, ignore_errors=True)
            os.makedirs(outdir)
            row.append(peak_kb([builds[build], "-j", str(jobs), "--out-dir", outdir] + inputs, work) / 1024)
            shutil.rmtree(outdir)
        print("  %-28s" % ("-j %d, %d x %s" % (jobs, jobs, name)) + "".join("%14.1f" % mb for mb in row))
        shutil.rmtree(folder)


def time_section(builds, sources, work, rounds):
    print("== Time, ms: median of %d alternated rounds (min-max), tint only" % rounds)
    print("  %-28s" % "source" + "".join("%22s" % build for build in builds))
    for name, path in sources:
        out = os.path.join(work, "out" + os.path.splitext(path)[1])
        times = {build: [] for build in builds}
        order = list(builds)
        for r in range(rounds):
            for build in order[r % len(order):] + order[:r % len(order)]:
                if os.path.exists(out):
                    os.remove(out)
                start = time.perf_counter()
                run([builds[build], "-o", out, path])
                times[build].append((time.perf_counter() - start) * 1000)
        os.remove(out)
        print("  %-28s" % name + "".join(
            "%22s" % ("%.0f (%.0f-%.0f)" % (statistics.median(t), min(t), max(t))) for t in times.values()))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--before")
    parser.add_argument("--work", default="/dev/shm/tomarel-stream-rows")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=15)
    parser.add_argument("--sizes", default="6000x4000,12000x8000")
    parser.add_argument("--sections", default="same,memory,time")
    parser.add_argument("--only")
    args = parser.parse_args()
    builds = {"after": os.path.abspath(args.cli)}
    if args.before:
        builds = {"before": os.path.abspath(args.before), **builds}
    os.makedirs(args.work, exist_ok=True)
    sizes = [tuple(int(v) for v in size.split("x")) for size in args.sizes.split(",")]
    sources = make_sources(builds["after"], args.work, sizes)
    if args.only:
        sources = [(name, path) for name, path in sources if args.only in name]
    print("load: %s" % open("/proc/loadavg").read().strip())
    sections = args.sections.split(",")
    if "same" in sections and len(builds) > 1:
        same_section(builds, sources, args.work)
    if "memory" in sections:
        memory_section(builds, sources, args.work, args.jobs)
    if "time" in sections:
        time_section(builds, sources, args.work, args.rounds)
    print("load: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
