"""tomarel.dask on a local cluster of worker processes: a worker killed mid-run, the manifest, resuming."""
import json
import os
import signal
import subprocess
import sys

import numpy
import pytest

import tomarel
import tomarel.dask
from conftest import random_picture, write_bmp

distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")


@pytest.fixture(scope="module")
def cluster():
    # The runs below go through the scheduler's address, as to a remote cluster; with the timeouts
    # of one machine a result fetched from the killed worker is not waited for 30 s.
    with dask.config.set(tomarel.dask.LOCAL_TIMEOUTS), tomarel.dask.local_cluster(2) as local:
        with distributed.Client(local) as client:
            yield local, client


def manifest_lines(folder):
    with open(os.path.join(folder, tomarel.dask.MANIFEST), "rb") as manifest:
        return [json.loads(line) for line in manifest]


def test_a_killed_worker_costs_retries_and_never_a_partial_output(cluster, tmp_path, cli, rng):
    local, client = cluster
    sources = tmp_path / "in"
    sources.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    inputs = []
    for index in range(200):
        path = sources / ("p%03d.bmp" % index)
        write_bmp(path, random_picture(rng, 300 + index % 7, 400 + index % 5))
        inputs.append(str(path))

    pids = client.run(os.getpid)
    assert len(pids) == 2
    victim = sorted(pids.values())[0]
    done = []

    def kill_one_worker_on_the_way(record):
        done.append(record)
        if len(done) == 40:
            os.kill(victim, signal.SIGKILL)

    # One task per file, so that the victim is almost surely in the middle of one.
    summary = tomarel.dask.run(inputs, out, local.scheduler_address, group_bytes=0,
                               on_record=kill_one_worker_on_the_way, tint=(100, 160))
    assert (summary.written, summary.skipped, summary.failed) == (200, 0, 0)
    assert victim not in client.run(os.getpid).values()

    records = manifest_lines(out)
    assert sorted(r["input"] for r in records) == sorted(inputs)
    assert all(r["error"] is None and r["seconds"] >= 0 for r in records)

    # Every output whole and the CLI's, and nothing else left in the folder.
    cli("--tint", "100,160", *inputs)
    for record in records:
        expected = (sources / ("$" + os.path.basename(record["input"]))).read_bytes()
        assert record["output"] == str(out / ("$" + os.path.basename(record["input"])))
        assert record["bytes"] == len(expected)
        with open(record["output"], "rb") as result:
            assert result.read() == expected, record["output"]
    assert sorted(os.listdir(out)) == sorted(["manifest.jsonl"] + [os.path.basename(r["output"]) for r in records])

    # A rerun has nothing to do and touches nothing.
    before = (out / "manifest.jsonl").read_bytes()
    times = {name: os.stat(out / name).st_mtime_ns for name in os.listdir(out)}
    again = tomarel.dask.run(inputs, out, local.scheduler_address, tint=(100, 160))
    assert (again.written, again.skipped, again.failed, again.records) == (0, 200, 0, [])
    assert (out / "manifest.jsonl").read_bytes() == before
    assert {name: os.stat(out / name).st_mtime_ns for name in os.listdir(out)} == times


def test_a_rerun_redoes_what_is_missing_changed_or_failed(cluster, tmp_path, rng):
    local, _ = cluster
    out = tmp_path / "out"
    out.mkdir()
    inputs = []
    for index in range(5):
        write_bmp(tmp_path / ("g%d.bmp" % index), random_picture(rng, 6, 9 + index))
        inputs.append(str(tmp_path / ("g%d.bmp" % index)))
    (tmp_path / "bad.bmp").write_bytes(b"BM not really")
    inputs.append(str(tmp_path / "bad.bmp"))

    first = tomarel.dask.run(inputs, out, local.scheduler_address)
    assert (first.written, first.skipped, first.failed) == (5, 0, 1)
    failed = [r for r in first.records if r["error"] is not None]
    assert [r["input"] for r in failed] == [inputs[5]]
    assert failed[0]["output"] is None and failed[0]["bytes"] is None

    os.unlink(out / "$g0.bmp")                        # missing
    with open(out / "$g1.bmp", "ab") as changed:      # another size
        changed.write(b"\0")
    write_bmp(tmp_path / "bad.bmp", random_picture(rng, 4, 4))  # failed before, fine now
    with open(out / "manifest.jsonl", "ab") as manifest:      # the end of a manifest whose writer was killed
        manifest.write(b'{"input": "' + os.fsencode(inputs[2]))
    kept = {name: os.stat(out / name).st_mtime_ns for name in ("$g2.bmp", "$g3.bmp", "$g4.bmp")}

    second = tomarel.dask.run(inputs, out, local.scheduler_address)
    assert (second.written, second.skipped, second.failed) == (3, 3, 0)
    assert sorted(r["input"] for r in second.records) == sorted([inputs[0], inputs[1], inputs[5]])
    assert {name: os.stat(out / name).st_mtime_ns for name in kept} == kept
    assert os.path.getsize(out / "$g1.bmp") == next(r["bytes"] for r in second.records if r["input"] == inputs[1])

    before = (out / "manifest.jsonl").read_bytes()
    third = tomarel.dask.run(inputs, out, local.scheduler_address)
    assert (third.written, third.skipped, third.failed) == (0, 6, 0)
    assert (out / "manifest.jsonl").read_bytes() == before

    # No-clobber keeps a result it finds (recorded with its note); a result given as an input is
    # left out, as tomarel-cli leaves it out.
    os.unlink(out / "$g4.bmp")
    (out / "$g4.bmp").write_bytes(b"kept")
    write_bmp(tmp_path / "g5.bmp", random_picture(rng, 3, 3))
    fourth = tomarel.dask.run(inputs + [str(tmp_path / "g5.bmp"), str(out / "$g0.bmp")], out,
                              local.scheduler_address, no_clobber=True)
    assert (fourth.written, fourth.skipped, fourth.failed) == (1, 7, 0)
    kept = next(r for r in fourth.records if r["input"] == inputs[4])
    assert kept["bytes"] == 4 and "note" in kept and (out / "$g4.bmp").read_bytes() == b"kept"
    assert len(fourth.notes) == 1 and str(out / "$g0.bmp") in fourth.notes[0]
    assert not (out / "$$g0.bmp").exists()

    # Results in another format get its extension, and a rerun knows them by it.
    pngs = tmp_path / "png"
    pngs.mkdir()
    fifth = tomarel.dask.run(inputs[:2], pngs, local.scheduler_address, format="png")
    assert sorted(os.listdir(pngs)) == ["$g0.png", "$g1.png", "manifest.jsonl"] and fifth.written == 2
    assert tomarel.dask.run(inputs[:2], pngs, local.scheduler_address, format="png").skipped == 2


def run_module(*arguments, cwd=None):
    # The package's folder as the children's first path, whatever folder they start in.
    package = os.path.dirname(os.path.dirname(os.path.abspath(tomarel.__file__)))
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package, os.environ.get("PYTHONPATH", "")]))
    return subprocess.run([sys.executable, "-m", "tomarel.dask", *map(os.fspath, arguments)], capture_output=True,
                          text=True, cwd=cwd, env=environment)


def test_the_command_line(tmp_path, cli, rng):
    write_bmp(tmp_path / "a.bmp", random_picture(rng, 5, 7))
    (tmp_path / "bad.bmp").write_bytes(b"")
    out = tmp_path / "out"
    out.mkdir()
    options = ["--resize", "9x4", "--split", "20,220:200,40", "--balance", "90", "--strength", "75"]
    done = run_module(tmp_path / "a.bmp", tmp_path / "bad.bmp", "--out-dir", out, "--workers", "1", *options)
    assert done.returncode == 1, done.stderr
    assert "tomarel.dask: %s: " % (tmp_path / "bad.bmp") in done.stderr
    cli(*options, "-o", tmp_path / "cli.bmp", tmp_path / "a.bmp")
    assert (out / "$a.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()

    listed = run_module("--list-presets")
    assert listed.returncode == 0 and listed.stdout == cli("--list-presets").stdout.decode()

    again = run_module(tmp_path / "a.bmp", "--out-dir", out)
    assert again.returncode == 0, again.stderr


@pytest.mark.parametrize("arguments", [
    ["a.bmp"],                                           # no --out-dir
    ["a.bmp", "--out-dir", "missing"],
    ["a.bmp", "--out-dir", "out", "--strength", "101"],
    ["a.bmp", "--out-dir", "out", "--balance", "3"],     # without --split
    ["a.bmp", "--out-dir", "out", "--preset", "nope"],
    ["a.bmp", "--out-dir", "out", "--tint", "1,2", "--preset", "gold"],
    ["a.bmp", "--out-dir", "out", "--split", "1,2"],
    ["a.bmp", "--out-dir", "out", "--no-tone", "--strength", "20"],
    ["a.bmp", "--out-dir", "out", "--quality", "101"],
    ["a.bmp", "--out-dir", "out", "--tint", "1,256"],
    ["a.bmp", "--out-dir", "out", "--tint", "1,2", "--no-tone"],
    ["a.bmp", "--out-dir", "out", "--resize", "0x3"],
    ["a.bmp", "--out-dir", "out", "--png-level", "10"],
    ["a.bmp", "--out-dir", "out", "--jpeg-keep-luma", "--strength", "50"],
    ["a.bmp", "--out-dir", "out", "--jpeg-keep-luma", "--format", "png"],
    ["a.bmp", "--out-dir", "out", "--jpeg-keep-luma", "--quality", "80"],
    ["a.bmp", "--out-dir", "out", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
    ["a.bmp", "sub/a.bmp", "--out-dir", "out"],          # one output for two inputs
    ["a.bmp", "--out-dir", ".", "--prefix", ""],         # the result over its input
    ["a.bmp", "--out-dir", "out", "-j", "2"],
    ["-", "--out-dir", "out"],
])
def test_usage_errors_write_nothing(tmp_path, arguments):
    (tmp_path / "out").mkdir()
    (tmp_path / "sub").mkdir()
    write_bmp(tmp_path / "a.bmp", numpy.zeros((2, 2, 3), numpy.uint8))
    write_bmp(tmp_path / "sub" / "a.bmp", numpy.zeros((2, 2, 3), numpy.uint8))
    done = run_module(*arguments, cwd=tmp_path)
    assert done.returncode == 2, done.stderr
    assert os.listdir(tmp_path / "out") == []
    assert sorted(os.listdir(tmp_path)) == ["a.bmp", "out", "sub"]
