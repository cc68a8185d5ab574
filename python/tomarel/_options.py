"""The keyword options of tone_file and tone_files: tomarel-cli's long options in snake_case."""
import operator
import os
import re
from typing import Any, Callable, Dict, Iterable, Optional, Tuple, Union

from . import _tomarel

# tomarel-cli's options of one run, in snake_case, and u and v; tone_files also takes max_memory.
SUPPORTED = ("u", "v", "tint", "preset", "strength", "split", "balance", "no_tone", "resize", "prefix", "out_dir",
             "no_clobber", "format", "quality", "png_level", "jpeg_keep_luma", "strip", "all_pages")


def option_name(name: str) -> str:
    """The tomarel-cli spelling of a keyword: no_tone -> --no-tone."""
    return "--" + name.replace("_", "-")


def _integer(value: Any, what: str) -> int:
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not bool" % what)
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None


def _pair(value: Any, what: str) -> Tuple[int, int]:
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__") or len(value) != 2:
        raise TypeError("%s must be a pair of integers, not %r" % (what, value))
    return _integer(value[0], what), _integer(value[1], what)


def _flag(value: Any, what: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError("%s must be True or False, not %r" % (what, value))
    return value


def memory_size(value: Any) -> int:
    """max_memory as bytes: a positive integer, or tomarel-cli's spelling ("512M", "4G", "1T")."""
    if isinstance(value, str):
        match = re.fullmatch(r"([0-9]+)(?:([KMGTkmgt])(?:B|iB)?|[Bb])?", value)
        if match is None or int(match.group(1)) == 0:
            raise ValueError("max_memory wants a positive size such as 512M or 4G, not %r" % value)
        shift = 10 * (" KMGT".index(match.group(2).upper()) if match.group(2) else 0)
        size = int(match.group(1)) << shift
    else:
        size = _integer(value, "max_memory")
    if not 0 < size < 2**64:
        raise ValueError("max_memory must be a positive number of bytes, not %d" % size)
    return size


def _same_folder(a: Union[str, bytes], b: Union[str, bytes]) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


# The options that exclude each other, as tomarel-cli's do.
EXCLUSIVE = [("tint", "u"), ("tint", "v"), ("tint", "preset"), ("u", "preset"), ("v", "preset"),
             ("split", "tint"), ("split", "u"), ("split", "v"), ("split", "preset"),
             ("no_tone", "tint"), ("no_tone", "u"), ("no_tone", "v"), ("no_tone", "preset"),
             ("no_tone", "split"), ("no_tone", "strength"),
             # The coefficient route copies luma's blocks and writes one chroma level: nothing else changes.
             ("jpeg_keep_luma", "no_tone"), ("jpeg_keep_luma", "split"), ("jpeg_keep_luma", "resize"),
             ("jpeg_keep_luma", "quality")]


def conflict(given: Iterable[str], spell: Callable[[str], str] = lambda name: name) -> Optional[str]:
    """What is wrong with giving these options together, or None; spell writes an option's name."""
    names = set(given)
    for first, second in EXCLUSIVE:
        if first in names and second in names:
            return "%s and %s exclude each other" % (spell(first), spell(second))
    if "balance" in names and "split" not in names:
        return "%s needs %s" % (spell("balance"), spell("split"))
    return None


def keep_luma_problem(options: Dict[str, Any], spell: Callable[[str], str] = lambda name: name) -> Optional[str]:
    """What jpeg_keep_luma refuses by value (beyond the options in EXCLUSIVE), as tomarel-cli does, or
    None."""
    if not options.get("jpeg_keep_luma"):
        return None
    strength = options.get("strength")
    if strength is not None and strength != 100:
        return "%s and %s below 100 exclude each other" % (spell("jpeg_keep_luma"), spell("strength"))
    form = options.get("format")
    if form is not None and form not in ("jpeg", "jpg"):
        return "%s writes a JPEG, not %s %s" % (spell("jpeg_keep_luma"), spell("format"), form)
    return None


def job_options(function: str, options: Dict[str, Any], inputs: Iterable[bytes] = (),
                extra: Tuple[str, ...] = ()) -> "_tomarel.JobOptions":
    """Checks the keywords given to function and makes the extension's options of them. inputs are
    the inputs of the run, for the rule that an empty prefix needs an out_dir holding none of them."""
    for name in options:
        if name not in SUPPORTED and name not in extra:
            raise TypeError("%s() got an unexpected keyword argument %r" % (function, name))
    problem = conflict({name for name, value in options.items() if value is not None and value is not False})
    if problem is None:
        problem = keep_luma_problem(options)
    if problem is not None:
        raise ValueError("%s(): %s" % (function, problem))
    result = _tomarel.JobOptions()
    u = options.get("u")
    v = options.get("v")
    if options.get("tint") is not None:
        result.tint = _pair(options["tint"], "tint")
    elif u is not None or v is not None:
        result.tint = (_integer(u if u is not None else _tomarel.FACTORY_U, "u"),
                       _integer(v if v is not None else _tomarel.FACTORY_V, "v"))
    preset = options.get("preset")
    if preset is not None:
        toners = dict(_tomarel.presets())
        if preset not in toners:
            raise ValueError("%s(): no toner called %r (tomarel.presets() lists them)" % (function, preset))
        result.tint = toners[preset]
    if options.get("split") is not None:
        result.split = options["split"]
        if options.get("balance") is not None:
            result.balance = _integer(options["balance"], "balance")
    if options.get("strength") is not None:
        result.strength = _integer(options["strength"], "strength")
    result.tone = not _flag(options.get("no_tone", False), "no_tone")
    size = options.get("resize")
    if size is not None:
        result.resize = _pair(size, "resize")
    result.keep_existing = _flag(options.get("no_clobber", False), "no_clobber")
    result.strip = _flag(options.get("strip", False), "strip")
    result.all_pages = _flag(options.get("all_pages", False), "all_pages")
    if options.get("format") is not None:
        if not isinstance(options["format"], str):
            raise TypeError("format must be a name such as 'png', not %r" % (options["format"],))
        result.format = options["format"]
    if options.get("quality") is not None:
        quality = _integer(options["quality"], "quality")
        if not 1 <= quality <= 100:
            raise ValueError("quality must be from 1 to 100, not %d" % quality)
        result.quality = quality
    if options.get("png_level") is not None:
        result.png_level = _integer(options["png_level"], "png_level")
    result.jpeg_keep_luma = _flag(options.get("jpeg_keep_luma", False), "jpeg_keep_luma")

    folder = options.get("out_dir")
    if folder is not None:
        folder = os.fsencode(folder)
        if not os.path.isdir(folder):
            kind = NotADirectoryError if os.path.exists(folder) else FileNotFoundError
            raise kind("%s(): out_dir %s is not a folder" % (function, os.fsdecode(folder)))
        result.folder = folder
    prefix = options.get("prefix")
    if prefix is not None:
        prefix = os.fsencode(prefix)
        if b"/" in prefix:
            raise ValueError("%s(): the prefix is part of a file name and cannot hold '/'" % function)
        if prefix == b"":
            if folder is None:
                raise ValueError("%s(): an empty prefix would write every result onto its input; give out_dir too"
                                 % function)
            for source in inputs:
                if _same_folder(os.path.dirname(source) or b".", folder):
                    raise ValueError("%s(): an empty prefix would write %s onto itself in out_dir"
                                     % (function, os.fsdecode(source)))
        result.prefix = prefix
    return result


def jobs_count(jobs: Optional[int]) -> int:
    """tone_files' jobs= as the workflow takes it: 0 for one per processor."""
    if jobs is None:
        return 0
    jobs = _integer(jobs, "jobs")
    if not 1 <= jobs <= 1024:
        raise ValueError("jobs must be from 1 to 1024, not %d" % jobs)
    return jobs
