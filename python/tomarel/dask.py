"""Tomarel on a Dask cluster: many picture files toned on many machines, with a manifest to resume by.

    python3 -m tomarel.dask INPUTS... --out-dir DIR [--scheduler ADDRESS] [--workers N] [options]

or, from Python, tomarel.dask.run(inputs, out_dir, scheduler=None, workers=None, **options).

Each input's result goes into DIR under its output name (prefix + its file name, "$photo.bmp"),
by the rules of tomarel-cli --out-dir. The files are spread over the cluster's workers, one task
per file or per small group of small files; each worker runs tomarel's workflow, whose atomic
writer leaves either the whole result or nothing, so a worker lost in the middle of a file only
costs that file a retry on another worker. Without a scheduler address a local cluster of worker
processes is started and stopped again. An input that is the result of another input of the run
is left out with a note, as tomarel-cli leaves it out.

Workers on other machines need the inputs and DIR at the same paths on a file system they all see.

DIR/manifest.jsonl gets one JSON object a line per input done: input and output (absolute paths),
bytes (the output's size), seconds (the time of that file on its worker) and error (the failure's
text, or null; output and bytes are null then), and "notes" when the result left something of
its source out. With no_clobber, a result that was there already is kept and recorded like one
written, with a "note" saying so. A rerun skips every input whose latest line has no
error and whose output is still there at the recorded size; it redoes the others (a missing or
changed output, a failed input) and appends their lines. A rerun with nothing to do starts no
cluster and leaves the manifest as it was, byte for byte. The manifest records no options: a
rerun with other options into the same DIR keeps the results that are there.
"""
import argparse
import json
import logging
import os
import re
import sys
import time
import warnings
from typing import Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

import tomarel
from tomarel._options import conflict, job_options, keep_luma_problem, option_name

MANIFEST = "manifest.jsonl"

# A task carries files up to about this many bytes of input: enough work (some 30 ms) to hide the
# scheduler's few milliseconds per task, few enough files that a lost worker costs little.
DEFAULT_GROUP_BYTES = 32 * 1024 * 1024

# How long a connection on one machine may take. Dask retries a refused connection until its
# timeout (30 s by default), which is what fetching a result from a worker that was just lost
# costs; on one machine a live peer answers at once.
LOCAL_TIMEOUTS = {"distributed.comm.timeouts.connect": "5s"}

# The atomic writer's temporary files: "." + "tomarel-" + 6 characters.
_TEMPORARY = re.compile(r"^\.tomarel-[A-Za-z0-9]{6}$")

Record = Dict[str, Any]


class Summary(NamedTuple):
    """What a run did: counts of inputs written, skipped (done before, kept by no_clobber, or the
    result of another input) and failed; the manifest's path; the manifest lines this run
    appended, in the order they were written; and the notes of the inputs left out."""

    written: int
    skipped: int
    failed: int
    manifest: str
    records: List[Record]
    notes: List[str] = []


class UsageError(ValueError):
    """Inputs or options that no run can carry out; nothing has been written."""


def tone_group(items: Sequence[Tuple[str, str]], options: Dict[str, Any]) -> List[Record]:
    """The task run on a worker: tones each (input, output) pair with tone_file's options (out_dir
    among them), a failure being that file's record."""
    records = []
    for source, target in items:
        start = time.perf_counter()
        record: Record = {"input": source, "output": None, "bytes": None, "seconds": None, "error": None}
        try:
            with warnings.catch_warnings(record=True) as said:
                warnings.simplefilter("always", tomarel.NoteWarning)
                written = tomarel.tone_file(source, **options)
            notes = [str(w.message) for w in said if issubclass(w.category, tomarel.NoteWarning)]
            if notes:
                record["notes"] = notes
            record["output"] = written
            record["bytes"] = os.stat(written).st_size
        except tomarel.OutputExists as kept:
            record["output"] = target
            record["bytes"] = os.stat(target).st_size
            record["note"] = str(kept)
        except (tomarel.Error, OSError, MemoryError) as failure:
            record["error"] = str(failure)
        record["seconds"] = round(time.perf_counter() - start, 6)
        records.append(record)
    return records


def read_manifest(path: str) -> Dict[str, Record]:
    """The latest line of every input in a manifest; lines that are not whole JSON objects (the end
    of a manifest whose writer was killed) are passed over."""
    latest: Dict[str, Record] = {}
    try:
        with open(path, "rb") as manifest:
            for line in manifest:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if isinstance(record, dict) and isinstance(record.get("input"), str):
                    latest[record["input"]] = record
    except FileNotFoundError:
        pass
    return latest


def _done(record: Optional[Record], output: str) -> bool:
    if record is None or record.get("error") is not None or record.get("output") != output:
        return False
    try:
        return os.stat(output).st_size == record.get("bytes")
    except OSError:
        return False


def _encode(record: Record) -> bytes:
    # Names that are not UTF-8 reach Python as lone surrogates; as \udcXX escapes they stay valid
    # JSON and come back as the same bytes.
    return (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8", "backslashreplace")


def plan(inputs: Iterable[str], options: Dict[str, Any]) -> Tuple[List[Tuple[str, str]], List[str]]:
    """(input, output) of every input to tone, both absolute, and the notes of the inputs left out
    because they are the results of others. options are tone_file's, out_dir among them.
    UsageError when two inputs would write one output."""
    pairs = []
    owners: Dict[str, str] = {}
    for source in inputs:
        target = tomarel.output_path(source, **options)
        if owners.get(target) == source:
            raise UsageError("%s is given twice" % source)
        if target in owners:
            raise UsageError("%s and %s would both write %s" % (owners[target], source, target))
        owners[target] = source
        pairs.append((source, target))
    kept = []
    notes = []
    for source, target in pairs:
        if source in owners:
            notes.append("%s: the result of %s, left out" % (source, owners[source]))
        else:
            kept.append((source, target))
    return kept, notes


def _groups(pairs: List[Tuple[str, str]], group_bytes: int, workers: int) -> List[List[Tuple[str, str]]]:
    sizes = []
    for source, _ in pairs:
        try:
            sizes.append(os.stat(source).st_size)
        except OSError:
            sizes.append(0)
    # At least a few tasks per worker, so that a slow or lost worker does not hold the end back.
    limit = min(group_bytes, sum(sizes) // max(1, 4 * workers))
    groups: List[List[Tuple[str, str]]] = []
    current: List[Tuple[str, str]] = []
    held = 0
    for pair, size in zip(pairs, sizes):
        if current and held + size > limit:
            groups.append(current)
            current, held = [], 0
        current.append(pair)
        held += size
    if current:
        groups.append(current)
    return groups


def _worker_environment() -> Dict[str, Any]:
    """Dask's environment for new worker processes, less MALLOC_TRIM_THRESHOLD_: any malloc variable
    stops glibc from raising its mmap threshold, and then every picture-sized buffer is mapped and
    faulted in anew, which costs about half as much again per file."""
    import dask

    environment = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environment.pop("MALLOC_TRIM_THRESHOLD_", None)
    return environment


def local_cluster(workers: Optional[int] = None) -> Any:
    """A distributed.LocalCluster as run() starts one: `workers` processes (default: one per
    processor) of one thread each, no dashboard, the connection timeouts of one machine. Its
    scheduler_address can be given to run() for many runs on one cluster, best inside
    dask.config.set(LOCAL_TIMEOUTS); close it when done."""
    import dask
    from distributed import LocalCluster

    count = workers if workers is not None else len(os.sched_getaffinity(0))
    with dask.config.set({"distributed.nanny.pre-spawn-environ": _worker_environment(), **LOCAL_TIMEOUTS}):
        # The scheduler's own logs of lost workers would only repeat what the manifest says. Its
        # HTTP routes (no dashboard) on a free port, so that a second cluster does not warn.
        return LocalCluster(n_workers=count, threads_per_worker=1, processes=True, dashboard_address=None,
                            scheduler_kwargs={"dashboard_address": ":0"}, silence_logs=logging.CRITICAL)


def _remove_temporaries(folder: str, since: float) -> None:
    # A worker killed while writing leaves its temporary file; the file was redone elsewhere since.
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return
    for entry in entries:
        if _TEMPORARY.match(entry.name):
            try:
                if entry.is_file(follow_symlinks=False) and entry.stat(follow_symlinks=False).st_mtime >= since:
                    os.unlink(entry.path)
            except OSError:
                pass


def run(inputs: Iterable[Any], out_dir: Any, scheduler: Optional[str] = None, workers: Optional[int] = None, *,
        group_bytes: int = DEFAULT_GROUP_BYTES, on_record: Optional[Callable[[Record], Any]] = None,
        **options: Any) -> Summary:
    """Tones inputs into out_dir on a Dask cluster and returns a Summary; see the module's text.

    scheduler is the address of a running cluster's scheduler ("tcp://host:8786"); without it a
    local cluster of `workers` processes (default: one per processor) runs the files. options are
    tone_file's but out_dir (tint=(u, v), preset="gold", resize=(w, h), format="png", prefix=...).
    on_record, when given, is called on the calling thread with each manifest line as it is written.
    Raises UsageError (and TypeError or ValueError for options) before anything is written.
    """
    if scheduler is not None and workers is not None:
        raise UsageError("--workers starts a local cluster; with --scheduler the cluster's own workers run")
    if workers is not None and workers < 1:
        raise UsageError("--workers wants a positive number, not %d" % workers)
    folder = os.path.abspath(os.fsdecode(out_dir))
    if not os.path.isdir(folder):
        raise UsageError("--out-dir %s is not a folder" % os.fsdecode(out_dir))
    given_inputs = [os.fsdecode(given) for given in inputs]
    if "-" in given_inputs:
        raise UsageError("the picture from standard input (-) has no name to put into --out-dir")
    sources = [os.path.abspath(given) for given in given_inputs]
    options = dict(options, out_dir=folder)
    job_options("tomarel.dask.run", options, [os.fsencode(source) for source in sources])
    pairs, notes = plan(sources, options)
    manifest = os.path.join(folder, MANIFEST)
    latest = read_manifest(manifest)
    pending = [(s, t) for s, t in pairs if not _done(latest.get(s), t)]
    skipped = len(sources) - len(pending)
    if not pending:
        return Summary(0, skipped, 0, manifest, [], notes)

    import dask

    started = time.time()
    with dask.config.set(LOCAL_TIMEOUTS if scheduler is None else {}):
        return _run_on_cluster(pending, skipped, notes, manifest, folder, scheduler, workers, group_bytes,
                               on_record, options, started)


def _run_on_cluster(pending: List[Tuple[str, str]], skipped: int, notes: List[str], manifest: str, folder: str,
                    scheduler: Optional[str], workers: Optional[int], group_bytes: int,
                    on_record: Optional[Callable[[Record], Any]], options: Dict[str, Any], started: float) -> Summary:
    from distributed import Client, as_completed

    cluster = None
    if scheduler is None:
        cluster = local_cluster(workers)
        count = len(cluster.workers)
        client = Client(cluster)
    else:
        client = Client(scheduler)
        count = max(1, len(client.scheduler_info().get("workers", {})))
    written = failed = 0
    records: List[Record] = []
    try:
        groups = _groups(pending, group_bytes, count)
        # One message for all the tasks: a submit each costs about a millisecond.
        futures = client.map(tone_group, groups, options=options, pure=False)
        group_of = {future.key: group for future, group in zip(futures, groups)}
        # Only as_completed holds the futures: a result read and released is not computed again
        # when the worker that holds it is lost. It fetches the results side by side as the tasks
        # end; fetched one by one here, each would cost a few round trips of its own.
        completed = as_completed(futures, with_results=True, raise_errors=False)
        del futures
        with open(manifest, "ab") as out:
            for future, results in completed:
                group = group_of.pop(future.key)
                if future.status != "finished":  # its workers were lost too often, or it could not run
                    failure = results[1] if isinstance(results, tuple) else results
                    future.release()
                    if len(group) > 1:
                        # One file may be what kills its workers: each of the group on its own, so
                        # that the others still get done.
                        for pair in group:
                            single = client.submit(tone_group, [pair], options=options, pure=False)
                            group_of[single.key] = [pair]
                            completed.add(single)
                        continue
                    if type(failure).__name__ == "KilledWorker":
                        error = "every worker that toned it was lost (KilledWorker)"
                    else:
                        error = "%s: %s" % (type(failure).__name__, failure)
                    results = [{"input": group[0][0], "output": None, "bytes": None, "seconds": None,
                                "error": error}]
                for record in results:
                    out.write(_encode(record))
                    out.flush()
                    records.append(record)
                    if record["error"] is not None:
                        failed += 1
                    elif "note" in record:
                        skipped += 1
                    else:
                        written += 1
                    if on_record is not None:
                        on_record(record)
                future.release()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    _remove_temporaries(folder, started)
    return Summary(written, skipped, failed, manifest, records, notes)


PROGRAM = "tomarel.dask"


def _tint(text: str) -> Tuple[int, int]:
    match = re.fullmatch(r"(-?[0-9]+),(-?[0-9]+)", text)
    if match is None or not all(0 <= int(part) <= 255 for part in match.groups()):
        raise argparse.ArgumentTypeError("--tint wants U,V with two integers from 0 to 255, not '%s'" % text)
    return int(match.group(1)), int(match.group(2))


def _size(text: str) -> Tuple[int, int]:
    match = re.fullmatch(r"(-?[0-9]+)[xX](-?[0-9]+)", text)
    if match is None or not all(0 < int(part) <= 2**31 - 1 for part in match.groups()):
        raise argparse.ArgumentTypeError("--resize wants WxH with two positive integers, not '%s'" % text)
    return int(match.group(1)), int(match.group(2))


def _bounded(option: str, high: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        if re.fullmatch(r"-?[0-9]+", text) is None or not 0 <= int(text) <= high:
            raise argparse.ArgumentTypeError("%s wants an integer from 0 to %d, not '%s'" % (option, high, text))
        return int(text)

    return parse


def _split(text: str) -> Tuple[Tuple[int, int], Tuple[int, int]]:
    shadows, colon, highlights = text.partition(":")
    try:
        return _tint(shadows), _tint(highlights)
    except argparse.ArgumentTypeError:
        pass
    raise argparse.ArgumentTypeError("--split wants US,VS:UH,VH with four integers from 0 to 255, not '%s'" % text)


def _quality(text: str) -> int:
    if re.fullmatch(r"-?[0-9]+", text) is None or not 1 <= int(text) <= 100:
        raise argparse.ArgumentTypeError("--quality wants an integer from 1 to 100, not '%s'" % text)
    return int(text)


def _workers(text: str) -> int:
    if re.fullmatch(r"[0-9]+", text) is None or not 1 <= int(text) <= 4096:
        raise argparse.ArgumentTypeError("--workers wants a number of worker processes, not '%s'" % text)
    return int(text)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m tomarel.dask",
        description="Tones picture files on a Dask cluster into DIR, recording each file in DIR/manifest.jsonl; "
                    "a rerun redoes only what is missing, changed or failed.",
        epilog="Exit status: 0 when every input was written or skipped (done before, kept, or the result of "
               "another input), 1 when any failed, "
               "2 for a usage error. Workers on other machines need the inputs and DIR at the same paths.")
    parser.add_argument("inputs", nargs="*", metavar="INPUT", help="picture files")
    parser.add_argument("--out-dir", metavar="DIR", help="folder of the results (must exist)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=_workers, metavar="N",
                        help="worker processes of the local cluster (default: one per processor)")
    parser.add_argument("--tint", type=_tint, metavar="U,V", help="chroma pair, each 0..255 (default 117,137)")
    parser.add_argument("--preset", metavar="NAME", help="the chroma pair of a built-in toner (--list-presets)")
    parser.add_argument("--list-presets", action="store_true", help="print the built-in toners, 'NAME U,V' a line")
    parser.add_argument("--strength", type=_bounded("--strength", 100), metavar="S",
                        help="keep S percent of the tone and the rest of the untoned pixel, 0..100")
    parser.add_argument("--split", type=_split, metavar="US,VS:UH,VH",
                        help="split toning: shadows get (US, VS), highlights (UH, VH); in place of --tint")
    parser.add_argument("--balance", type=_bounded("--balance", 255), metavar="B",
                        help="with --split, the luma 0..255 where the blend is halfway (default 128)")
    parser.add_argument("--no-tone", action="store_true", help="only bring the pictures to 24 bits")
    parser.add_argument("--resize", type=_size, metavar="WxH", help="after toning, resize to W x H pixels")
    parser.add_argument("--format", metavar="FORMAT",
                        help="write bmp, png, jpeg, webp or tiff (default: the source's format)")
    parser.add_argument("--quality", type=_quality, metavar="Q", help="JPEG and WebP quality 1..100")
    parser.add_argument("--png-level", type=_bounded("--png-level", 9), metavar="L",
                        help="PNG deflate level 0..9: 0 stores, 1 is fastest, 9 smallest (default 6)")
    parser.add_argument("--jpeg-keep-luma", action="store_true",
                        help="JPEG to JPEG by the DCT blocks: luma's kept as they are, chroma set to the tint")
    parser.add_argument("--strip", action="store_true", help="leave the metadata out of the results")
    parser.add_argument("--all-pages", action="store_true", help="tone every page of a multi-page TIFF")
    parser.add_argument("--prefix", metavar="TEXT", help='what the output names start with (default "$")')
    parser.add_argument("-n", "--no-clobber", action="store_true",
                        help="keep results that are there already: their inputs are skipped, with a note")
    parser.add_argument("--progress", action="store_true", help="a line on stderr per finished file")
    parser.add_argument("-q", "--quiet", action="store_true", help="print nothing but errors")
    return parser


# tone_file's keywords that the command line gives as they are.
_PASSED_ON = ("tint", "preset", "strength", "split", "balance", "no_tone", "resize", "format", "quality",
              "png_level", "jpeg_keep_luma", "strip", "all_pages", "prefix", "no_clobber")


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    arguments = parser.parse_args(argv)
    if arguments.list_presets:
        for name, (u, v) in tomarel.presets().items():
            print("%s %d,%d" % (name, u, v))
        return 0
    if not arguments.inputs:
        parser.error("no input file given")
    if arguments.out_dir is None:
        parser.error("the results need --out-dir DIR")
    options = {name: getattr(arguments, name) for name in _PASSED_ON
               if getattr(arguments, name) is not None and getattr(arguments, name) is not False}
    problem = conflict(options, option_name) or keep_luma_problem(options, option_name)
    if problem is not None:
        print("%s: %s" % (PROGRAM, problem), file=sys.stderr)
        return 2

    total = len(arguments.inputs)
    finished = [0]

    def say(text: str) -> None:
        print("%s: %s" % (PROGRAM, text), file=sys.stderr, flush=True)

    def report(record: Record) -> None:
        finished[0] += 1
        if record["error"] is not None:
            say("%s: %s" % (record["input"], record["error"]))
            return
        if arguments.quiet:
            return
        for note in record.get("notes", []) + ([record["note"]] if "note" in record else []):
            say("%s: %s" % (record["input"], note))
        if arguments.progress:
            say("%d/%d %s" % (finished[0], total, record["input"]))

    try:
        summary = run(arguments.inputs, arguments.out_dir, arguments.scheduler, arguments.workers,
                      on_record=report, **options)
    except (UsageError, ValueError) as problem:
        print("%s: %s" % (PROGRAM, problem), file=sys.stderr)
        return 2
    except OSError as problem:
        print("%s: %s" % (PROGRAM, problem), file=sys.stderr)
        return 1
    if not arguments.quiet:
        for note in summary.notes:
            say(note)
        if arguments.progress or summary.failed:
            say("%d written, %d skipped, %d failed; %s" % (summary.written, summary.skipped, summary.failed,
                                                          summary.manifest))
    return 1 if summary.failed else 0


if __name__ == "__main__":
    # Through the imported module, so that the workers find tone_group under its own name.
    from tomarel.dask import main as _main

    sys.exit(_main())
