# The extension module under the tomarel package; tomarel/__init__.py documents what it wraps.
from typing import Any, Callable, List, Optional, Tuple

import numpy

__version__: str
FACTORY_U: int
FACTORY_V: int
DEFAULT_PREFIX: str
DEFAULT_MEMORY_BUDGET: int

def kernel_level() -> str: ...
def presets() -> List[Tuple[str, Tuple[int, int]]]: ...
def tone(array: numpy.ndarray, u: int = ..., v: int = ..., *, strength: int = ...,
         split: Optional[Tuple[Tuple[int, int], Tuple[int, int]]] = ..., balance: int = ...,
         out: Optional[numpy.ndarray] = ...) -> numpy.ndarray: ...
def resize(array: numpy.ndarray, width: int, height: int,
           progress: Optional[Callable[[int], Any]] = ...) -> numpy.ndarray: ...

class JobOptions:
    tone: bool
    tint: Tuple[int, int]
    strength: int
    split: Any  # set ((us, vs), (uh, vh)) or None; reads whether there is one
    balance: int
    resize: Optional[Tuple[int, int]]
    prefix: bytes
    folder: Optional[bytes]
    keep_existing: bool
    format: Optional[str]
    quality: int
    png_level: int
    jpeg_keep_luma: bool
    strip: bool
    all_pages: bool
    def __init__(self) -> None: ...

def planned_path(input: bytes, output: Optional[bytes], options: JobOptions) -> bytes: ...
def run(input: bytes, output: Optional[bytes], options: JobOptions,
        progress: Optional[Callable[[int], Any]] = ...) -> Tuple[bytes, List[str]]: ...
def run_batch(inputs: List[bytes], options: JobOptions, jobs: int,
              memory_budget: int) -> List[Tuple[Optional[bytes], Optional[str], Optional[str], List[str]]]: ...
