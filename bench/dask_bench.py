#!/usr/bin/python3
"""Times tomarel's Dask runner against tomarel-cli -j N on the same picture files, and the Python
module's threads. It prints figures and ratios of this machine at this moment; it is run by hand.

  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py [options]

  --build DIR       a Release build with the module (default build/release)
  --pictures N      number of pictures (default 2000)
  --size WxH        their size (default 1000x750)
  --workers LIST    comma-separated counts of worker processes / CLI jobs (default 1,2,4,... up to nproc)
  --runs N          timed runs per figure, the median is shown (default 3)
  --workdir DIR     where the pictures go (default /dev/shm when it has room, else /tmp)

For each N: tomarel-cli -j N; tomarel.tone_files(jobs=N) in one process; tomarel.dask.run on a local
cluster of N worker processes that is already running (the engine's own cost); and the whole command
python3 -m tomarel.dask --workers N, which also starts and stops its cluster. Every run writes new
outputs (a Dask run into a fresh folder, since a rerun would skip what is done). The fastest of the
runs is the figure (the machine's other load only ever adds time), the median beside it.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def write_bmp(path, rgb):
    height, width, _ = rgb.shape
    stride = (3 * width + 3) // 4 * 4
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows[:, :3 * width] = rgb[::-1, :, ::-1].reshape(height, 3 * width)
    header = b"BM" + struct.pack("<IHHI", 54 + rows.size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, rows.size, 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + rows.tobytes())


def median_time(action, runs, before=None):
    seconds = []
    for _ in range(runs):
        if before is not None:
            before()
        start = time.perf_counter()
        action()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(root, "build", "release"))
    parser.add_argument("--pictures", type=int, default=2000)
    parser.add_argument("--size", default="1000x750")
    parser.add_argument("--workers")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workdir")
    arguments = parser.parse_args()

    build = os.path.abspath(arguments.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import tomarel
    import tomarel.dask

    cli = os.path.join(build, "src", "cli", "tomarel-cli")
    width, height = (int(n) for n in arguments.size.lower().split("x"))
    processors = len(os.sched_getaffinity(0))
    if arguments.workers:
        counts = [int(n) for n in arguments.workers.split(",")]
    else:
        counts = [1]
        while counts[-1] * 2 <= processors:
            counts.append(counts[-1] * 2)
    picture_bytes = 54 + (3 * width + 3) // 4 * 4 * height
    workdir = arguments.workdir
    if workdir is None:
        need = 3 * arguments.pictures * picture_bytes
        workdir = "/dev/shm" if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > need else "/tmp"
    work = tempfile.mkdtemp(prefix="tomarel-dask-bench.", dir=workdir)
    environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))

    try:
        print("== Machine")
        with open("/proc/cpuinfo") as info:
            model = next((line.split(":", 1)[1].strip() for line in info if line.startswith("model name")), "?")
        print("%s, %d processors, load %s" % (model, processors, " ".join(open("/proc/loadavg").read().split()[:3])))
        print("%d pictures of %dx%d (%.1f MB each) in %s, kernels at %s, median of %d runs"
              % (arguments.pictures, width, height, picture_bytes / 1e6, work, tomarel.kernel_level(), arguments.runs))

        sources = os.path.join(work, "in")
        os.mkdir(sources)
        rng = numpy.random.default_rng(1)
        inputs = []
        for index in range(arguments.pictures):
            path = os.path.join(sources, "p%05d.bmp" % index)
            write_bmp(path, rng.integers(0, 256, (height, width, 3), dtype=numpy.uint8))
            inputs.append(path)

        def remove_cli_outputs():
            for name in os.listdir(sources):
                if name.startswith("$"):
                    os.unlink(os.path.join(sources, name))

        folders = [0]

        def fresh_folder():
            # One set of outputs at a time beside the inputs.
            previous = os.path.join(work, "out%d" % folders[0])
            if os.path.isdir(previous):
                shutil.rmtree(previous)
            folders[0] += 1
            folder = os.path.join(work, "out%d" % folders[0])
            os.mkdir(folder)
            return folder

        print("\n== Files: seconds for the whole batch, fastest (median) of the runs, and over the CLI's fastest")
        print("   the runs of the four paths take turns, so that the machine's other load falls on all of them")
        print("%4s %20s %28s %28s %28s" % ("N", "cli -j N", "tone_files(jobs=N)", "dask run(), cluster up",
                                           "python3 -m tomarel.dask"))
        rows = []
        for count in counts:
            seconds: list = [[], [], [], []]  # cli, tone_files, run(), the command
            with tomarel.dask.local_cluster(count) as cluster:
                for _ in range(arguments.runs):
                    remove_cli_outputs()
                    seconds[0].append(median_time(
                        lambda: subprocess.run([cli, "-j", str(count), *inputs], check=True), 1))
                    remove_cli_outputs()
                    seconds[1].append(median_time(lambda: tomarel.tone_files(inputs, jobs=count), 1))
                    remove_cli_outputs()
                    target = fresh_folder()
                    seconds[2].append(median_time(
                        lambda: tomarel.dask.run(inputs, target, cluster.scheduler_address), 1))
                    target = fresh_folder()
                    # The command starts a cluster of its own beside the idle one above.
                    seconds[3].append(median_time(lambda: subprocess.run(
                        [sys.executable, "-m", "tomarel.dask", *inputs, "--out-dir", target, "--workers", str(count)],
                        check=True, env=environment), 1))
            best = [min(s) for s in seconds]
            rows.append((count, *best))
            cells = ["%7.3fs (%6.3fs)" % (min(s), statistics.median(s)) for s in seconds]
            print("%4d %20s %20s %5.2fx %20s %5.2fx %20s %5.2fx" % (
                count, cells[0], cells[1], best[1] / best[0], cells[2], best[2] / best[0], cells[3], best[3] / best[0]))
        remove_cli_outputs()

        print("\n== Scaling: fastest at N = %d over fastest at N" % rows[0][0])
        print("%4s %10s %10s %10s %10s" % ("N", "cli", "tone_files", "dask", "command"))
        for row in rows:
            print("%4d %9.2fx %9.2fx %9.2fx %9.2fx" % (row[0], rows[0][1] / row[1], rows[0][2] / row[2],
                                                       rows[0][3] / row[3], rows[0][4] / row[4]))

        print("\n== Threads of one process: tomarel.tone on a 4000x3000 array, each thread its own array")
        arrays = [rng.integers(0, 256, (3000, 4000, 3), dtype=numpy.uint8) for _ in range(max(counts))]
        print("%8s %10s %14s" % ("threads", "seconds", "over 1 thread"))
        one = None
        for count in counts:
            def together():
                threads = [threading.Thread(target=tomarel.tone, args=(arrays[i],)) for i in range(count)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
            seconds = min(median_time(together, 1) for _ in range(3 * arguments.runs))
            one = one or seconds
            print("%8d %9.4fs %13.2fx" % (count, seconds, seconds / one))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
