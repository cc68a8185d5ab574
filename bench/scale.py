#!/usr/bin/env python3
"""Whole-process figures of tomarel-cli at scale, beside cat of the same files: one picture, many
pictures at -j 1 and -j N, and peak memory. Commands are started without a shell (posix_spawn, the
output opened in the child as a shell redirection would), and the commands of one table run in
alternated rounds, the order rotated each round, so that a slow moment of the machine falls on all
of them alike. Every output file is removed before each run, so each command creates its files.

  scale.py --cli PATH [--before PATH] [--work DIR] [--disk DIR] [--rounds N] [--jobs N]
           [--sections start,tint,jobs,resize,memory]

--before names a second build (an older tomarel-cli) timed in the same rounds. --disk repeats the
-j table with the files in DIR (a folder on a disk instead of tmpfs). The start section times the
start of the process alone (--version beside cat /dev/null). The resize section times
whole-raster jobs (tint and reduce to 256x256) at -j 1 and -j N. It prints figures only.
"""
import argparse
import glob
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_util import write_bmp  # noqa: E402


def spawn(argv, stdout=None):
    actions = []
    if stdout is not None:
        actions.append((os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    return os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)


def check(status, argv):
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("scale.py: %s failed" % " ".join(argv))


class Single:
    """One process."""

    def __init__(self, argv, stdout=None, outputs=()):
        self.argv, self.stdout, self.outputs = argv, stdout, list(outputs)

    def run(self):
        pid = spawn(self.argv, self.stdout)
        _, status = os.waitpid(pid, 0)
        check(status, self.argv)


class Many:
    """One process per file, at most `width` at once."""

    def __init__(self, commands, width):
        self.commands, self.width = commands, width  # commands: (argv, stdout)
        self.outputs = [out for _, out in commands if out]

    def run(self):
        pending = list(self.commands)
        running = {}
        while pending or running:
            while pending and len(running) < self.width:
                argv, out = pending.pop(0)
                running[spawn(argv, out)] = argv
            pid, status = os.waitpid(-1, 0)
            check(status, running.pop(pid))


def clean(paths):
    for pattern in paths:
        for path in glob.glob(pattern) if any(c in pattern for c in "*?[") else [pattern]:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def rounds(commands, count, size_of=None):
    """commands: list of (label, runner). Returns {label: (median s, min s, max s)}. With size_of
    (a dict), the warm-up run of each command also records the size of its last output there."""
    for label, runner in commands:  # warm-up: page cache, first-touch of the binaries
        clean(runner.outputs)
        runner.run()
        if size_of is not None:
            size_of[label] = os.path.getsize(runner.outputs[-1])
    times = {label: [] for label, _ in commands}
    for n in range(count):
        order = commands[n % len(commands):] + commands[:n % len(commands)]
        for label, runner in order:
            clean(runner.outputs)
            start = time.perf_counter_ns()
            runner.run()
            times[label].append((time.perf_counter_ns() - start) / 1e9)
    for _, runner in commands:
        clean(runner.outputs)
    return {label: (statistics.median(t), min(t), max(t)) for label, t in times.items()}


def table(title, results, anchor=None):
    print("== " + title)
    for label, (median, low, high) in results.items():
        ratio = ""
        if anchor is not None and anchor in results and label != anchor:
            ratio = "  %5.2f x %s" % (median / results[anchor][0], anchor)
        print("  %-44s %9.2f ms  (%.2f..%.2f)%s" % (label, median * 1e3, low * 1e3, high * 1e3, ratio))


def picture(folder, name, width, height, seed):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        write_bmp(path, width, height, seed)
    return path


def builds(args):
    found = [("tomarel-cli", args.cli)]
    if args.before:
        found.append(("before", args.before))
    return found


def start_section(args):
    """The start of the process alone: --version, beside cat of an empty file. Each round runs
    every command 20 times, as one such start is too short to time alone."""
    commands = [("cat /dev/null", Single(["cat", "/dev/null"], stdout=os.devnull))]
    for name, cli in builds(args):
        commands.append(("%s --version" % name, Single([cli, "--version"], stdout=os.devnull)))
    table("Start-up (median of %d alternated rounds)" % (20 * args.rounds), rounds(commands, 20 * args.rounds),
          anchor="cat /dev/null")


def tint_section(args, work):
    for width, height in ((6000, 4000), (1000, 750)):
        source = picture(work, "in-%dx%d.bmp" % (width, height), width, height, width)
        cat_out = os.path.join(work, "cat-out.bmp")
        commands = [("cat", Single(["cat", source], stdout=cat_out, outputs=[cat_out]))]
        for name, cli in builds(args):
            out = os.path.join(work, "%s-out.bmp" % name)
            commands.append(("%s --tint 117,137" % name, Single([cli, "--tint", "117,137", "-o", out, source], outputs=[out])))
        for name, cli in builds(args):
            out = os.path.join(work, "%s-nt.bmp" % name)
            commands.append(("%s --no-tone" % name, Single([cli, "--no-tone", "-o", out, source], outputs=[out])))
        table("Tint-only %dx%d, one file (median of %d alternated rounds)" % (width, height, args.rounds),
              rounds(commands, args.rounds), anchor="cat")


def batch(folder, width, height, count):
    os.makedirs(folder, exist_ok=True)
    first = picture(folder, "p000.bmp", width, height, 7)
    files = [first]
    for n in range(1, count):
        path = os.path.join(folder, "p%03d.bmp" % n)
        if not os.path.exists(path):
            # Copies, not links: readers of one shared inode contend for its pages.
            shutil.copyfile(first, path)
        files.append(path)
    return files


def jobs_section(args, place, label, extra=(), title="", with_cat=True):
    N = args.jobs
    for width, height, count in ((6000, 4000, N), (1000, 750, 20 * N)):
        folder = os.path.join(place, "batch-%dx%d" % (width, height))
        files = batch(folder, width, height, count)
        outputs = [os.path.join(folder, "$" + os.path.basename(f)) for f in files]
        copies = [f + ".copy" for f in files]
        commands = []
        for name, cli in builds(args):
            for j in (1, N):
                commands.append(("%s -j %d" % (name, j), Single([cli, "-j", str(j)] + list(extra) + files,
                                                                 outputs=outputs)))
        # -j 1 spreads one file over the processors; pinned to one, it shows the batch's own scaling.
        first, first_cli = builds(args)[0]
        pinned = "%s -j 1, one processor" % first
        commands.append((pinned, Single(["taskset", "-c", str(os.cpu_count() - 1), first_cli, "-j", "1"] +
                                        list(extra) + files, outputs=outputs)))
        if with_cat:
            for j in (1, N):
                commands.append(("cat, %d at a time" % j, Many([(["cat", f], c) for f, c in zip(files, copies)], j)))
        results = rounds(commands, args.rounds)
        table("%d files of %dx%d on %s%s (median of %d alternated rounds)" % (count, width, height, label, title,
                                                                             args.rounds), results)
        cat_speedup = None
        if with_cat:
            cat_speedup = results["cat, 1 at a time"][0] / results["cat, %d at a time" % N][0]
            print("  speed-up of cat with %d at a time: %5.2f" % (N, cat_speedup))
        for name, _ in builds(args):
            speedup = results["%s -j 1" % name][0] / results["%s -j %d" % (name, N)][0]
            share = " (%.2f of cat's)" % (speedup / cat_speedup) if cat_speedup else ""
            print("  speed-up of %s with -j %d: %5.2f%s" % (name, N, speedup, share))
        speedup = results[pinned][0] / results["%s -j %d" % (first, N)][0]
        share = " (%.2f of cat's)" % (speedup / cat_speedup) if cat_speedup else ""
        print("  speed-up of %s with -j %d over -j 1 on one processor: %5.2f%s" % (first, N, speedup, share))
        clean([os.path.join(folder, "*")])
        os.rmdir(folder)


def peak_kb(argv, work):
    """Peak resident memory of argv in kB, as GNU time reports it: a child started by posix_spawn
    would inherit this interpreter's own peak in its figure."""
    report = os.path.join(work, "time.txt")
    Single(["/usr/bin/time", "-f", "%M", "-o", report] + argv).run()
    with open(report) as f:
        return int(f.read().split()[-1])


def memory_section(args, work):
    print("== Peak memory (maximum resident set size of the process)")
    if not os.access("/usr/bin/time", os.X_OK):
        print("  /usr/bin/time missing (Debian package time): skipped")
        return
    sizes = ((1000, 750), (6000, 4000), (12000, 8000))
    for width, height in sizes:
        source = picture(work, "in-%dx%d.bmp" % (width, height), width, height, width)
        for name, cli in builds(args):
            out = os.path.join(work, "mem.bmp")
            clean([out])
            peak = peak_kb([cli, "--tint", "117,137", "-o", out, source], work)
            print("  %-14s --tint 117,137 on one %dx%d %9.1f MB" % (name, width, height, peak * 1024 / 1e6))
            clean([out])
    N = args.jobs
    folder = os.path.join(work, "batch-mem")
    files = batch(folder, 6000, 4000, N)
    for name, cli in builds(args):
        clean([os.path.join(folder, "$*")])
        peak = peak_kb([cli, "-j", str(N)] + files, work)
        print("  %-14s -j %d on %d files of 6000x4000 %9.1f MB" % (name, N, N, peak * 1024 / 1e6))
    clean([os.path.join(folder, "*")])
    os.rmdir(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--before")
    parser.add_argument("--work", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else "/tmp")
    parser.add_argument("--disk")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--sections", default="start,tint,jobs,resize,memory")
    args = parser.parse_args()
    sections = args.sections.split(",")
    import tempfile
    work = tempfile.mkdtemp(prefix="tomarel-scale.", dir=args.work)
    try:
        print("== %s, %d processors, load %s; files in %s" % (cpu_name(), os.cpu_count(),
                                                             " ".join(open("/proc/loadavg").read().split()[:3]), work))
        if "start" in sections:
            start_section(args)
        if "tint" in sections:
            tint_section(args, work)
        if "jobs" in sections:
            jobs_section(args, work, "tmpfs" if fs_type(work) == "tmpfs" else fs_type(work))
            if args.disk:
                disk = tempfile.mkdtemp(prefix="tomarel-scale.", dir=args.disk)
                try:
                    jobs_section(args, disk, fs_type(disk))
                finally:
                    clean([os.path.join(disk, "*")])
                    os.rmdir(disk)
        if "resize" in sections:
            jobs_section(args, work, "tmpfs" if fs_type(work) == "tmpfs" else fs_type(work),
                         extra=("--resize", "256x256"), title=", --resize 256x256", with_cat=False)
        if "memory" in sections:
            memory_section(args, work)
    finally:
        clean([os.path.join(work, "*")])
        os.rmdir(work)
    return 0


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def fs_type(path):
    """The type of the file system holding path, from /proc/mounts (the longest matching mount point)."""
    best, kind = "", "unknown"
    real = os.path.realpath(path)
    try:
        for line in open("/proc/mounts"):
            fields = line.split()
            point = fields[1]
            if (real == point or real.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best, kind = point, fields[2]
    except OSError:
        pass
    return kind


if __name__ == "__main__":
    sys.exit(main())
