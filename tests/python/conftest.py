"""Helpers of the Python tests: BMP files written and read here, and tomarel-cli to compare with.

ctest sets PYTHONPATH to BUILD/python and TOMAREL_CLI to the tool of the same build.
"""
import os
import struct
import subprocess
import zlib

import numpy
import pytest

import tomarel


def cli_path():
    given = os.environ.get("TOMAREL_CLI")
    if given:
        return given
    # BUILD/python/tomarel/__init__.py -> BUILD/src/cli/tomarel-cli
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(tomarel.__file__))))
    return os.path.join(build, "src", "cli", "tomarel-cli")


@pytest.fixture(scope="session")
def cli():
    path = cli_path()
    if not os.access(path, os.X_OK):
        pytest.fail("tomarel-cli not found at %s (set TOMAREL_CLI)" % path)

    def run(*arguments, expect=0):
        done = subprocess.run([path, *map(os.fspath, arguments)], capture_output=True)
        assert done.returncode == expect, done.stderr.decode(errors="replace")
        return done

    return run


def write_bmp(path, rgb):
    """A bottom-up 24-bit BMP of an (h, w, 3) RGB array, rows padded to 4 bytes."""
    height, width, _ = rgb.shape
    stride = (3 * width + 3) // 4 * 4
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows[:, :3 * width] = rgb[::-1, :, ::-1].reshape(height, 3 * width)
    header = b"BM" + struct.pack("<IHHI", 54 + rows.size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, rows.size, 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + rows.tobytes())


def write_palette_bmp(path, indices, palette):
    """A bottom-up 8-bit BMP: indices (h, w) into palette (n, 3) RGB."""
    height, width = indices.shape
    stride = (width + 3) // 4 * 4
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows[:, :width] = indices[::-1]
    quads = numpy.zeros((len(palette), 4), numpy.uint8)
    quads[:, :3] = palette[:, ::-1]
    offset = 54 + quads.size
    header = b"BM" + struct.pack("<IHHI", offset + rows.size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, rows.size, 2835, 2835, len(palette), 0)
    with open(path, "wb") as out:
        out.write(header + info + quads.tobytes() + rows.tobytes())


def write_png(path, pixels, exif=None):
    """An 8-bit RGB (h, w, 3) or RGBA (h, w, 4) PNG, with an eXIf chunk when exif is given."""
    height, width, channels = pixels.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + pixels[y].tobytes() for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2 if channels == 3 else 6, 0, 0, 0)
    extra = chunk(b"eXIf", exif) if exif is not None else b""
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(rows))
                  + chunk(b"IEND", b""))


# A big-endian TIFF header with one empty directory: the smallest EXIF block.
EMPTY_EXIF = b"MM\0*\0\0\0\x08\0\0\0\0\0\0"


def read_bmp(path):
    """The RGB array of a 24-bit BMP as Tomarel writes it (bottom-up, no colour table)."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24 and height > 0
    stride = (3 * width + 3) // 4 * 4
    rows = numpy.frombuffer(data, numpy.uint8, stride * height, offset).reshape(height, stride)
    return rows[::-1, :3 * width].reshape(height, width, 3)[:, :, ::-1].copy()


def random_picture(rng, height, width, channels=3):
    return rng.integers(0, 256, (height, width, channels), dtype=numpy.uint8)


@pytest.fixture
def rng():
    return numpy.random.default_rng(20240117)
