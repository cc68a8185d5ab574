"""tomarel.tone and tomarel.resize on arrays: the CLI's bytes, any layout, clear errors, the GIL let go."""
import sys
import threading
import time

import numpy
import pytest

import tomarel
from conftest import random_picture, read_bmp, write_bmp


# Odd widths give padded BMP rows; 1 x 1 and a one-column picture are the edges of the loops.
@pytest.mark.parametrize("height, width, u, v", [
    (7, 5, 117, 137),
    (1, 1, 0, 0),
    (13, 31, 255, 255),
    (64, 3, 30, 200),
    (3, 97, 128, 128),
])
def test_tone_equals_the_cli(tmp_path, cli, rng, height, width, u, v):
    picture = random_picture(rng, height, width)
    write_bmp(tmp_path / "in.bmp", picture)
    cli("--tint", "%d,%d" % (u, v), "-o", tmp_path / "out.bmp", tmp_path / "in.bmp")
    numpy.testing.assert_array_equal(tomarel.tone(picture, u, v), read_bmp(tmp_path / "out.bmp"))


@pytest.mark.parametrize("keywords, arguments", [
    ({"strength": 45}, ["--strength", "45"]),
    ({"strength": 1}, ["--strength", "1"]),
    ({"split": ((150, 112), (104, 138)), "balance": 100}, ["--split", "150,112:104,138", "--balance", "100"]),
    ({"split": ((0, 255), (255, 0)), "balance": 0, "strength": 80},
     ["--split", "0,255:255,0", "--balance", "0", "--strength", "80"]),
])
def test_strength_and_split_equal_the_cli(tmp_path, cli, rng, keywords, arguments):
    picture = random_picture(rng, 9, 23)
    write_bmp(tmp_path / "in.bmp", picture)
    cli(*arguments, "-o", tmp_path / "out.bmp", tmp_path / "in.bmp")
    numpy.testing.assert_array_equal(tomarel.tone(picture, **keywords), read_bmp(tmp_path / "out.bmp"))


@pytest.mark.parametrize("source, target", [
    ((5, 4), (11, 7)),     # enlarged both ways
    ((40, 30), (7, 9)),    # reduced both ways
    ((3, 1), (1, 5)),      # reduced across, enlarged down
    ((16, 16), (16, 16)),  # unchanged
])
def test_resize_equals_the_cli(tmp_path, cli, rng, source, target):
    picture = random_picture(rng, source[1], source[0])
    write_bmp(tmp_path / "in.bmp", picture)
    cli("--no-tone", "--resize", "%dx%d" % target, "-o", tmp_path / "out.bmp", tmp_path / "in.bmp")
    result = tomarel.resize(picture, *target)
    assert result.shape == (target[1], target[0], 3) and result.flags.c_contiguous
    numpy.testing.assert_array_equal(result, read_bmp(tmp_path / "out.bmp"))


def test_any_layout_gives_the_bytes_of_its_contiguous_copy(rng):
    base = random_picture(rng, 40, 30, 4)
    views = {
        "every other row, columns reversed": base[::2, ::-1, :3],
        "fortran order": numpy.asfortranarray(base[:, :, :3]),
        "channels first, transposed": numpy.ascontiguousarray(base[:, :, :3].transpose(2, 0, 1)).transpose(1, 2, 0),
        "channels reversed (BGR read as RGB)": base[:, :, 2::-1],
        "rows reversed": base[::-1, :, :3],
        "a column": base[:, 7:8, :3],
    }
    for name, view in views.items():
        expected = tomarel.tone(numpy.ascontiguousarray(view), 90, 160)
        numpy.testing.assert_array_equal(tomarel.tone(view, 90, 160), expected, err_msg=name)
        numpy.testing.assert_array_equal(tomarel.resize(view, 9, 13),
                                         tomarel.resize(numpy.ascontiguousarray(view), 9, 13), err_msg=name)


def test_rgba_keeps_alpha_and_tones_the_colours(rng):
    rgba = random_picture(rng, 9, 11, 4)
    toned = tomarel.tone(rgba, 40, 220)
    numpy.testing.assert_array_equal(toned[:, :, 3], rgba[:, :, 3])
    numpy.testing.assert_array_equal(toned[:, :, :3], tomarel.tone(numpy.ascontiguousarray(rgba[:, :, :3]), 40, 220))
    strided = rgba[::-1, ::2]
    numpy.testing.assert_array_equal(tomarel.tone(strided, 40, 220), toned[::-1, ::2])


def test_out_in_place_and_overlapping(rng):
    picture = random_picture(rng, 20, 24, 4)
    expected = tomarel.tone(picture)

    in_place = picture.copy()
    assert tomarel.tone(in_place, out=in_place) is in_place
    numpy.testing.assert_array_equal(in_place, expected)

    # out is the picture moved by one row in the same memory: read before written over.
    buffer = numpy.zeros((21, 24, 4), numpy.uint8)
    buffer[1:] = picture
    tomarel.tone(buffer[1:], out=buffer[:-1])
    numpy.testing.assert_array_equal(buffer[:-1], expected)

    target = numpy.zeros((20, 48, 4), numpy.uint8)[:, ::2]
    tomarel.tone(picture, out=target)
    numpy.testing.assert_array_equal(target, expected)


def test_empty_arrays_tone_to_empty_and_cannot_be_resized():
    for shape in [(0, 5, 3), (4, 0, 4)]:
        assert tomarel.tone(numpy.zeros(shape, numpy.uint8)).shape == shape
    with pytest.raises(tomarel.EmptyPicture):
        tomarel.resize(numpy.zeros((0, 5, 3), numpy.uint8), 3, 3)


def grey(*levels):
    return numpy.array([[[level] * 3 for level in levels]], numpy.uint8)


# Worked by hand from the formulas: the sepia of grey 100 is (113, 97, 81); at strength 50, a = 128.
# The split's grey 10, 100 and 250 sit at t = 74, 164 and 255 around balance 64.
@pytest.mark.parametrize("arguments, keywords, levels, expected", [
    ((), {"strength": 50}, (100,), [(107, 99, 91)]),
    ((), {"strength": 100}, (100,), [(113, 97, 81)]),
    ((), {"strength": 0}, (100, 7), [(100, 100, 100), (7, 7, 7)]),
    ((), {"split": ((90, 160), (160, 100)), "balance": 64}, (10, 100, 250),
     [(32, 5, 0), (91, 102, 113), (211, 255, 255)]),
])
def test_strength_and_split_by_hand(arguments, keywords, levels, expected):
    result = tomarel.tone(grey(*levels), *arguments, **keywords)
    assert [tuple(int(c) for c in pixel) for pixel in result[0]] == expected


def test_split_of_one_tint_and_full_strength_are_the_plain_tint(rng):
    picture = random_picture(rng, 33, 17)
    plain = tomarel.tone(picture, 60, 190)
    for balance in (0, 128, 255):
        numpy.testing.assert_array_equal(tomarel.tone(picture, split=((60, 190), (60, 190)), balance=balance), plain)
    # Strength mixes with the original byte by byte, whatever the band of rows it falls in.
    tall = random_picture(rng, 3000, 50)
    mixed = tomarel.tone(tall, 60, 190, strength=37)
    a = (256 * 37 + 50) // 100
    expected = (tall.astype(numpy.uint32) * (256 - a) + tomarel.tone(tall, 60, 190).astype(numpy.uint32) * a + 128) >> 8
    numpy.testing.assert_array_equal(mixed, expected.astype(numpy.uint8))


@pytest.mark.parametrize("value", [
    numpy.zeros((4, 4, 3), numpy.float32),
    numpy.zeros((4, 4, 3), numpy.uint16),
    numpy.zeros((4, 4, 3), numpy.int8),
    numpy.zeros((4, 4, 3), bool),
    [[[0, 0, 0]]],
    b"\0\0\0",
])
def test_other_types_are_type_errors(value):
    with pytest.raises(TypeError):
        tomarel.tone(value)
    with pytest.raises(TypeError):
        tomarel.resize(value, 2, 2)
    with pytest.raises(TypeError):
        tomarel.tone(numpy.zeros((4, 4, 3), numpy.uint8), out=value)


@pytest.mark.parametrize("shape", [(4, 4), (4, 4, 1), (4, 4, 2), (4, 4, 5), (12,), (4, 4, 3, 1)])
def test_other_shapes_are_value_errors(shape):
    with pytest.raises(ValueError, match="shape"):
        tomarel.tone(numpy.zeros(shape, numpy.uint8))
    with pytest.raises(ValueError, match="shape"):
        tomarel.resize(numpy.zeros(shape, numpy.uint8), 2, 2)


def test_rgba_cannot_be_resized():
    with pytest.raises(ValueError, match="shape"):
        tomarel.resize(numpy.zeros((4, 4, 4), numpy.uint8), 2, 2)


@pytest.mark.parametrize("call, error", [
    (lambda a: tomarel.tone(a, 256, 0), ValueError),
    (lambda a: tomarel.tone(a, 0, -1), ValueError),
    (lambda a: tomarel.tone(a, 1.5, 0), TypeError),
    (lambda a: tomarel.tone(a, strength=101), ValueError),
    (lambda a: tomarel.tone(a, balance=64), ValueError),
    (lambda a: tomarel.tone(a, 10, 20, split=((1, 2), (3, 4))), ValueError),
    (lambda a: tomarel.tone(a, split=((1, 2), (3, 256))), ValueError),
    (lambda a: tomarel.tone(a, split=(1, 2)), TypeError),
    (lambda a: tomarel.tone(a, split=((1.5, 2), (3, 4))), TypeError),
    (lambda a: tomarel.tone(a, out=numpy.zeros((4, 5, 3), numpy.uint8)), ValueError),
    (lambda a: tomarel.tone(a, out=numpy.zeros((4, 4, 4), numpy.uint8)), ValueError),
    (lambda a: tomarel.tone(a, out=numpy.broadcast_to(a, a.shape)), ValueError),
    (lambda a: tomarel.resize(a, 0, 3), ValueError),
    (lambda a: tomarel.resize(a, 3, -1), ValueError),
    (lambda a: tomarel.resize(a, 3, 3, progress=5), TypeError),
])
def test_bad_arguments(call, error):
    picture = numpy.zeros((4, 4, 3), numpy.uint8)
    with pytest.raises(error):
        call(picture)


def test_resize_reports_progress_and_stops_when_it_raises(rng):
    picture = random_picture(rng, 30, 20)
    seen = []
    tomarel.resize(picture, 50, 70, progress=seen.append)
    assert seen[0] == 0 and seen[-1] == 100 and seen == sorted(set(seen))

    class Stop(Exception):
        pass

    def stop(percent):
        if percent >= 50:
            raise Stop()

    with pytest.raises(Stop):
        tomarel.resize(picture, 50, 70, progress=stop)


def test_the_kernel_lets_other_threads_run():
    # With a switch interval longer than the test, a thread that keeps the GIL is never interrupted:
    # the main thread only runs while tone() has let the GIL go.
    picture = numpy.zeros((1500, 1500, 3), numpy.uint8)
    calls = 20
    started = threading.Event()

    def work():
        started.set()
        for _ in range(calls):
            tomarel.tone(picture)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        ran = 0
        while worker.is_alive():
            ran += 1
            time.sleep(0)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran >= calls
