"""Tomarel: monochrome toning of pictures, exact to the byte, from Python.

Arrays:  tone(array, u, v) and resize(array, width, height) on NumPy uint8 arrays in RGB order.
Files:   tone_file(input) and tone_files(inputs) run the same workflow as tomarel-cli, with its naming
         ("$" + the file name, beside the input), its formats (BMP, PNG, JPEG, WebP, TIFF) with
         their metadata and alpha, and its safe, atomic writes.
Many machines: python3 -m tomarel.dask (see tomarel.dask).

Every kernel runs on the calling thread with the interpreter released, so a thread pool of the
caller's own scales with its threads.
"""
import os
import warnings
from typing import Any, Callable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy

from . import _tomarel
from ._errors import (EmptyPicture, Error, FileCreateError, FileOpenError, ImageTooLarge, InvalidBitmap, InvalidSize,
                      NoteWarning, OutputCollision, OutputExists, ResizeTooLarge)
from ._options import job_options, jobs_count, memory_size

__version__: str = _tomarel.__version__

#: The factory tint, a sepia.
FACTORY_U: int = _tomarel.FACTORY_U
FACTORY_V: int = _tomarel.FACTORY_V

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Tint = Tuple[int, int]

__all__ = [
    "tone", "resize", "tone_file", "tone_files", "output_path", "presets", "kernel_level", "Result",
    "Error", "FileOpenError", "FileCreateError", "InvalidBitmap", "ImageTooLarge", "EmptyPicture", "InvalidSize",
    "ResizeTooLarge", "OutputExists", "OutputCollision", "NoteWarning",
    "FACTORY_U", "FACTORY_V", "__version__",
]


def tone(array: numpy.ndarray, u: int = FACTORY_U, v: int = FACTORY_V, *, strength: int = 100,
         split: Optional[Tuple[Tint, Tint]] = None, balance: int = 128,
         out: Optional[numpy.ndarray] = None) -> numpy.ndarray:
    """Tones a picture: every pixel keeps its luma and gets the chroma (u, v), each 0..255.

    array is a uint8 array of shape (height, width, 3) in RGB order, or (height, width, 4) whose
    alpha is copied unchanged; any strides (views, slices, Fortran order) are accepted. The result
    is a new C-contiguous array, or out (of the same shape, written in place; out may be array).
    The bytes are those tomarel-cli writes for the same pixels and tint.

    strength (0..100) mixes the result over the original: 100 is the full tone, 0 the original.
    split=((us, vs), (uh, vh)) tones shadows with the first tint and highlights with the second,
    changing over around the luma balance (0..255); it replaces u and v.

    Raises TypeError for another dtype or a non-array, ValueError for another shape (a grey
    (height, width) array included) or a value out of range.
    """
    return _tomarel.tone(array, u, v, strength=strength, split=split, balance=balance, out=out)


def resize(array: numpy.ndarray, width: int, height: int,
           progress: Optional[Callable[[int], Any]] = None) -> numpy.ndarray:
    """Resizes an RGB uint8 array of shape (h, w, 3) to (height, width, 3): the width first, cubic
    when enlarging and area average when reducing, with exactly tomarel-cli's --resize results.

    progress, when given, is called with each new percentage (0..100); an exception it raises
    stops the resize and propagates. Raises EmptyPicture for an array without pixels and
    ResizeTooLarge for a result beyond the raster limit.
    """
    return _tomarel.resize(array, width, height, progress)


class Result(NamedTuple):
    """What tone_files did with one input: output is the path written, error the failure's text,
    skipped the note for an input left alone (its result kept by no_clobber, or it is the result
    of another input of the batch). Exactly one of the three is set. notes say what the result
    left out of its source (metadata its format cannot hold, alpha, pages)."""

    input: Union[str, bytes]
    output: Optional[str]
    error: Optional[str]
    skipped: Optional[str] = None
    notes: Tuple[str, ...] = ()

    @property
    def ok(self) -> bool:
        """Whether the input was written or skipped, which tomarel-cli counts as success too."""
        return self.error is None


def tone_file(input: Path, output: Optional[Path] = None, *, progress: Optional[Callable[[int], Any]] = None,
              **options: Any) -> str:
    """Tones one picture file as tomarel-cli does and returns the path of the result.

    The result goes to output, or beside input as prefix + its file name ("$photo.bmp"). It is
    written atomically: it is the whole new picture, or the old file is left as it was.

    Options are tomarel-cli's long options in snake_case: u and v, or tint=(u, v), or
    preset="selenium" (a built-in toner, see presets()); split=((us, vs), (uh, vh)) with
    balance=0..255; strength=0..100; no_tone=True; resize=(width, height); format="png" (bmp,
    png, jpeg, webp, tiff; default: output's extension, else the source's format);
    quality=1..100 (JPEG, WebP); png_level=0..9 (PNG deflate: 0 stores, 9 smallest);
    jpeg_keep_luma=True (JPEG to JPEG by the DCT blocks, luma's kept as they are, a plain tint
    only); strip=True (no metadata); all_pages=True (every page of a TIFF); out_dir (an existing folder for the result, under its "$" name); prefix="$" (the start
    of that name; empty only with an out_dir holding no input); no_clobber=True (an existing
    result is kept: OutputExists is raised and nothing written). Options that exclude each other
    in tomarel-cli raise ValueError together; any other keyword raises TypeError. progress, when
    given, sees the resize's percentages. What the result leaves out of its source is said by one
    NoteWarning each.

    The output path is the user's own name for the result, as tomarel-cli's -o: a device or FIFO
    there is written into. Results under out_dir or beside the input never are.

    Raises a tomarel.Error (FileOpenError, InvalidBitmap, FileCreateError, ...) when the file fails.
    """
    source = os.fsencode(input)
    job = job_options("tone_file", options, [source])
    target = os.fsencode(output) if output is not None else None
    if target == b"":
        raise ValueError("tone_file(): output is an empty path")
    if target is not None and (options.get("out_dir") is not None or options.get("prefix") is not None):
        raise ValueError("tone_file(): output names the result itself; out_dir and prefix do not go with it")
    written, notes = _tomarel.run(source, target, job, progress)
    for note in notes:
        warnings.warn(note, NoteWarning, stacklevel=2)
    return os.fsdecode(written)


def tone_files(inputs: Sequence[Path], jobs: Optional[int] = None, **options: Any) -> List[Result]:
    """Tones many picture files as tomarel-cli does, on jobs threads (default: one per processor).

    Returns one Result per input, in the inputs' order; a file that fails does not stop the others
    and raises nothing, its Result carries the error's text. Options as for tone_file, and
    max_memory (bytes, or "512M", "4G"; default 2G): the pictures in flight stay under it together.
    Raises OutputCollision, before anything is written, when two inputs would write one result.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("tone_files() wants a sequence of paths; use tone_file() for one")
    given = [os.fspath(path) for path in inputs]
    sources = [os.fsencode(path) for path in given]
    budget = options.pop("max_memory", None)
    job = job_options("tone_files", options, sources)
    budget = memory_size(budget) if budget is not None else _tomarel.DEFAULT_MEMORY_BUDGET
    outcomes = _tomarel.run_batch(sources, job, jobs_count(jobs), budget)
    return [Result(path, os.fsdecode(written) if written is not None else None, error, note, tuple(notes))
            for path, (written, error, note, notes) in zip(given, outcomes)]


def output_path(input: Path, output: Optional[Path] = None, **options: Any) -> str:
    """The path tone_file(input, output, **options) will write: the name rule with out_dir,
    prefix and format (whose extension a result in another format gets; the input's first
    bytes tell its own format then)."""
    source = os.fsencode(input)
    job = job_options("output_path", options, [source])
    target = os.fsencode(output) if output is not None else None
    return os.fsdecode(_tomarel.planned_path(source, target, job))


def presets() -> "dict[str, Tint]":
    """The built-in toners, name to (u, v), "sepia" (the factory tint) first: what tomarel-cli
    --list-presets prints and preset= takes."""
    return {name: (u, v) for name, (u, v) in _tomarel.presets()}


def kernel_level() -> str:
    """The instruction-set level of the kernels in this process ("avx2", "sse41", ...)."""
    return _tomarel.kernel_level()
