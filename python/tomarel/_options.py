"""The keyword options of tone_file and tone_files: tomarel-cli's long options in snake_case."""
import operator
import os
from typing import Any, Dict, Optional, Tuple

from . import _tomarel

# Options of the workflow in this build.
SUPPORTED = ("u", "v", "tint", "no_tone", "resize", "prefix")

# tomarel-cli options whose work the workflow does not do yet: refused, never ignored.
NOT_YET = ("preset", "strength", "split", "balance", "format", "quality", "strip", "out_dir", "no_clobber")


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


def job_options(function: str, options: Dict[str, Any]) -> "_tomarel.JobOptions":
    """Checks the keywords given to function and makes the extension's options of them."""
    for name in options:
        if name not in SUPPORTED and name not in NOT_YET:
            raise TypeError("%s() got an unexpected keyword argument %r" % (function, name))
    for name in NOT_YET:
        if name in options:
            raise NotImplementedError("%s(): %s= (tomarel-cli %s) is not supported by this build of Tomarel yet"
                                      % (function, name, option_name(name)))
    result = _tomarel.JobOptions()
    u = options.get("u")
    v = options.get("v")
    tint = options.get("tint")
    if tint is not None and (u is not None or v is not None):
        raise ValueError("%s(): give tint=(u, v) or u and v, not both" % function)
    if tint is not None:
        result.tint = _pair(tint, "tint")
    elif u is not None or v is not None:
        result.tint = (_integer(u if u is not None else _tomarel.FACTORY_U, "u"),
                       _integer(v if v is not None else _tomarel.FACTORY_V, "v"))
    no_tone = options.get("no_tone", False)
    if not isinstance(no_tone, bool):
        raise TypeError("%s(): no_tone must be True or False, not %r" % (function, no_tone))
    if no_tone and (tint is not None or u is not None or v is not None):
        raise ValueError("%s(): a tint and no_tone=True exclude each other" % function)
    result.tone = not no_tone
    size = options.get("resize")
    if size is not None:
        result.resize = _pair(size, "resize")
    prefix = options.get("prefix")
    if prefix is not None:
        prefix = os.fsencode(prefix)
        if prefix == b"":
            raise ValueError("%s(): an empty prefix would write each result over its input" % function)
        if b"/" in prefix:
            raise ValueError("%s(): the prefix is part of a file name and cannot hold '/'" % function)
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
