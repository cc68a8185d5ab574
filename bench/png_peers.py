#!/usr/bin/env python3
"""PNG jobs, whole process, side by side: tomarel-cli (toned and --no-tone) at deflate levels,
the libspng floor (bench/png_floor: decode + encode, no tone), vips (decode + encode) and OpenCV
(imread + imwrite) at theirs. Alternated rounds, medians; output sizes and peak memory (GNU time).

  png_peers.py PICTURE.png [--rounds 5] [--levels 1,3,6] [--build build/release] [--dir /dev/shm]
               [--before OTHER/tomarel-cli]

Peers that are not installed are left out. Prints one table row per contender and level, with
the time over the floor's at level 6 and the size over the floor's at level 6.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument('picture')
parser.add_argument('--rounds', type=int, default=5)
parser.add_argument('--levels', default='1,2,3,4,6,9')
parser.add_argument('--build', default='build/release')
parser.add_argument('--dir', default='/dev/shm')
parser.add_argument('--only', default='', help='comma-separated contender names to run')
parser.add_argument('--before', default='', help='another tomarel-cli to time at its default level')
args = parser.parse_args()
levels = [int(x) for x in args.levels.split(',')]
cli = os.path.join(args.build, 'src/cli/tomarel-cli')
floor = os.path.join(args.build, 'bench/png_floor')
work = tempfile.mkdtemp(dir=args.dir)
out = os.path.join(work, 'out.png')

opencv = ('import cv2, sys; cv2.imwrite(sys.argv[2], cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED), '
          '[cv2.IMWRITE_PNG_COMPRESSION, int(sys.argv[3])])')
contenders = []
for level in sorted(set(levels) | {6}):
    contenders.append(('floor', level, [floor, args.picture, out, str(level)]))
for level in levels:
    contenders.append(('tomarel', level, [cli, '--png-level', str(level), '-o', out, args.picture]))
    contenders.append(('tomarel --no-tone', level, [cli, '--no-tone', '--png-level', str(level), '-o', out, args.picture]))
if args.before:
    contenders.append(('before', 'default', [args.before, '-o', out, args.picture]))
    contenders.append(('before --no-tone', 'default', [args.before, '--no-tone', '-o', out, args.picture]))
    contenders.append(('tomarel', 'default', [cli, '-o', out, args.picture]))
if shutil.which('vips'):
    for level in levels:
        contenders.append(('vips', level, ['vips', 'copy', args.picture, f'{out}[compression={level}]']))
# Debian's python3-opencv is in the system's Python, which need not be the one running this.
python = next((p for p in (sys.executable, '/usr/bin/python3')
               if subprocess.run([p, '-c', 'import cv2'], capture_output=True).returncode == 0), None)
if python:
    for level in levels:
        contenders.append(('opencv', level, [python, '-c', opencv, args.picture, out, str(level)]))
if args.only:
    wanted = args.only.split(',')
    contenders = [c for c in contenders if c[0] in wanted or (c[0] == 'floor' and c[1] == 6)]

times = {(name, level): [] for name, level, _ in contenders}
peaks = {(name, level): [] for name, level, _ in contenders}
sizes = {}
for _ in range(args.rounds):
    for name, level, command in contenders:
        report = os.path.join(work, 'time')
        start = time.perf_counter()
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report] + command, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[(name, level)].append(time.perf_counter() - start)
        peaks[(name, level)].append(int(open(report).read().split()[-1]))
        sizes[(name, level)] = os.path.getsize(out)
        os.remove(out)
shutil.rmtree(work)

base_time = statistics.median(times[('floor', 6)])
base_size = sizes[('floor', 6)]
print(f'{args.picture}, {args.rounds} alternated rounds, load {os.getloadavg()[0]:.1f} at the end')
print('| contender | level | median | × floor 6 | size | × floor 6 size | peak memory |')
print('|---|---|---|---|---|---|---|')
for name, level, _ in contenders:
    median = statistics.median(times[(name, level)])
    print(f'| {name} | {level} | {median * 1000:.0f} ms | {median / base_time:.3f} | '
          f'{sizes[(name, level)] / 1e6:.2f} MB | {sizes[(name, level)] / base_size:.3f} | '
          f'{max(peaks[(name, level)]) / 1024:.0f} MB |')
