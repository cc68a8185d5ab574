"""Tomarel: monochrome toning of pictures, exact to the byte, from Python.

Arrays:  tone(array, u, v) and resize(array, width, height) on NumPy uint8 arrays in RGB order.
Files:   tone_file(input) and tone_files(inputs) run the same workflow as tomarel-cli, with its naming
         ("$" + the file name, beside the input) and its safe, atomic writes.
Many machines: python3 -m tomarel.dask (see tomarel.dask).

Every kernel runs on the calling thread with the interpreter released, so a thread pool of the
caller's own scales with its threads.
"""
import os
from typing import Any, Callable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy

from . import _tomarel
from ._errors import EmptyPicture, Error, FileCreateError, FileOpenError, ImageTooLarge, InvalidBitmap, InvalidSize
from ._options import job_options, jobs_count

__version__: str = _tomarel.__version__

#: The factory tint, a sepia.
FACTORY_U: int = _tomarel.FACTORY_U
FACTORY_V: int = _tomarel.FACTORY_V

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Tint = Tuple[int, int]

__all__ = [
    "tone", "resize", "tone_file", "tone_files", "output_path", "kernel_level", "Result",
    "Error", "FileOpenError", "FileCreateError", "InvalidBitmap", "ImageTooLarge", "EmptyPicture", "InvalidSize",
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
    stops the resize and propagates. Raises EmptyPicture for an array without pixels.
    """
    return _tomarel.resize(array, width, height, progress)


class Result(NamedTuple):
    """What tone_files did with one input: output is the path written, error the failure's text."""

    input: Union[str, bytes]
    output: Optional[str]
    error: Optional[str]

    @property
    def ok(self) -> bool:
        return self.error is None


def tone_file(input: Path, output: Optional[Path] = None, *, progress: Optional[Callable[[int], Any]] = None,
              **options: Any) -> str:
    """Tones one picture file as tomarel-cli does and returns the path of the result.

    The result goes to output, or beside input as prefix + its file name ("$photo.bmp"). It is
    written atomically: it is the whole new picture, or the old file is left as it was.

    Options are tomarel-cli's long options in snake_case: u and v, or tint=(u, v); no_tone=True;
    resize=(width, height); prefix="$". preset, strength, split, balance, format, quality, strip,
    out_dir and no_clobber raise NotImplementedError until this build's workflow has them; any
    other keyword raises TypeError. progress, when given, sees the resize's percentages.

    Raises a tomarel.Error (FileOpenError, InvalidBitmap, FileCreateError, ...) when the file fails.
    """
    job = job_options("tone_file", options)
    target = os.fsencode(output) if output is not None else None
    if target == b"":
        raise ValueError("tone_file(): output is an empty path")
    return os.fsdecode(_tomarel.run(os.fsencode(input), target, job, progress))


def tone_files(inputs: Sequence[Path], jobs: Optional[int] = None, **options: Any) -> List[Result]:
    """Tones many picture files as tomarel-cli does, on jobs threads (default: one per processor).

    Returns one Result per input, in the inputs' order; a file that fails does not stop the others
    and raises nothing, its Result carries the error's text. Options as for tone_file.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("tone_files() wants a sequence of paths; use tone_file() for one")
    job = job_options("tone_files", options)
    given = [os.fspath(path) for path in inputs]
    outcomes = _tomarel.run_batch([os.fsencode(path) for path in given], job, jobs_count(jobs))
    return [Result(path, os.fsdecode(written) if written is not None else None, error)
            for path, (written, error) in zip(given, outcomes)]


def output_path(input: Path, prefix: Path = _tomarel.DEFAULT_PREFIX) -> str:
    """The path tone_file writes input's result to when no output is given."""
    return os.fsdecode(_tomarel.output_path(os.fsencode(input), os.fsencode(prefix)))


def kernel_level() -> str:
    """The instruction-set level of the kernels in this process ("avx2", "sse41", ...)."""
    return _tomarel.kernel_level()
