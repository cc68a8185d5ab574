"""The failures of Tomarel as Python exceptions; the extension raises them from the workflow's errors."""
import os
from typing import Optional, Union


class Error(Exception):
    """A failure of Tomarel. str(error) is the message tomarel-cli prints for it.

    path is the file it concerns (None when none), reason the system's reason such as
    "Permission denied" (None when the system gave none).
    """

    path: Optional[str]
    reason: Optional[str]

    def __init__(self, message: str, path: Union[str, bytes, None] = None,
                 reason: Union[str, bytes, None] = None) -> None:
        super().__init__(message)
        self.path = os.fsdecode(path) if path is not None else None
        self.reason = os.fsdecode(reason) if isinstance(reason, bytes) else reason

    def __reduce__(self):
        # Errors travel between processes (a Dask worker's failure reaches the client).
        return (type(self), (str(self), self.path, self.reason))


class FileOpenError(Error):
    """An input that does not exist, cannot be opened or read, or is not a regular file."""


class FileCreateError(Error):
    """An output that cannot be created or written completely; nothing of it was left behind."""


class InvalidBitmap(Error):
    """Bytes that are not a picture Tomarel reads."""


class ImageTooLarge(InvalidBitmap):
    """A picture whose raster would exceed the limit (1 GiB, or TOMAREL_MAX_IMAGE_BYTES)."""


class EmptyPicture(Error):
    """A picture without pixels (a zero-byte file loads as one) where pixels are needed."""


class InvalidSize(Error):
    """A size the bitmap or the resampler cannot take."""


class ResizeTooLarge(Error):
    """A resize whose raster would exceed the limit, refused before anything is allocated."""


class OutputExists(Error):
    """no_clobber=True found a result already there and left it as it is (str() is the note)."""


class OutputCollision(Error):
    """Two inputs of one batch would write the same result; nothing was written."""


class NoteWarning(UserWarning):
    """What a result left out of its source (metadata its format cannot hold, alpha, pages): one
    warning per note, the text tomarel-cli prints on stderr for it."""
