"""tone_file and tone_files: the workflow of tomarel-cli, its bytes, its names and its errors."""
import os
import pickle
import warnings

import numpy
import pytest

import tomarel
from tomarel._options import memory_size
from conftest import EMPTY_EXIF, random_picture, write_bmp, write_palette_bmp, write_png


@pytest.fixture
def pictures(tmp_path, rng):
    """A 24-bit picture with padded rows and an 8-bit one with a colour table."""
    write_bmp(tmp_path / "rgb.bmp", random_picture(rng, 21, 13))
    palette = rng.integers(0, 256, (256, 3), dtype=numpy.uint8)
    write_palette_bmp(tmp_path / "palette.bmp", rng.integers(0, 256, (9, 14), dtype=numpy.uint8), palette)
    return [tmp_path / "rgb.bmp", tmp_path / "palette.bmp"]


@pytest.mark.parametrize("options, arguments", [
    ({}, []),
    ({"u": 30, "v": 200}, ["--tint", "30,200"]),
    ({"u": 30}, ["--tint", "30,137"]),
    ({"tint": (0, 255), "resize": (17, 9)}, ["--tint", "0,255", "--resize", "17x9"]),
    ({"no_tone": True}, ["--no-tone"]),
    ({"no_tone": True, "resize": (4, 40)}, ["--no-tone", "--resize", "4x40"]),
    ({"preset": "selenium"}, ["--preset", "selenium"]),
    ({"preset": "cyanotype", "strength": 35}, ["--preset", "cyanotype", "--strength", "35"]),
    ({"u": 60, "strength": 0}, ["--tint", "60,137", "--strength", "0"]),
    ({"split": ((150, 112), (104, 138)), "balance": 100}, ["--split", "150,112:104,138", "--balance", "100"]),
    ({"split": ((10, 250), (250, 10)), "strength": 70, "resize": (30, 5)},
     ["--split", "10,250:250,10", "--strength", "70", "--resize", "30x5"]),
])
def test_tone_file_writes_the_bytes_of_the_cli(tmp_path, cli, pictures, options, arguments):
    for picture in pictures:
        ours = tmp_path / ("ours-" + picture.name)
        theirs = tmp_path / ("theirs-" + picture.name)
        assert tomarel.tone_file(picture, ours, **options) == str(ours)
        cli(*arguments, "-o", theirs, picture)
        assert ours.read_bytes() == theirs.read_bytes(), picture.name


@pytest.mark.parametrize("options, arguments, name", [
    ({"format": "png"}, ["--format", "png"], "$photo.png"),
    ({"format": "jpeg", "quality": 75}, ["--format", "jpeg", "--quality", "75"], "$photo.jpg"),
    ({"format": "webp"}, ["--format", "webp"], "$photo.webp"),
    ({"format": "tiff", "strip": True}, ["--format", "tiff", "--strip"], "$photo.tif"),
    ({}, [], "$photo.png"),
    ({"format": "bmp", "tint": (20, 220)}, ["--format", "bmp", "--tint", "20,220"], "$photo.bmp"),
    ({"png_level": 1}, ["--png-level", "1"], "$photo.png"),
    ({"format": "png", "png_level": 0}, ["--format", "png", "--png-level", "0"], "$photo.png"),
])
def test_formats_as_the_cli(tmp_path, cli, rng, options, arguments, name):
    source = tmp_path / "photo.png"
    write_png(source, random_picture(rng, 11, 17, 4), exif=EMPTY_EXIF)
    ours = tmp_path / "ours"
    theirs = tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        written = tomarel.tone_file(source, out_dir=ours, **options)
    assert written == str(ours / name) == tomarel.output_path(source, out_dir=ours, **options)
    done = cli("--out-dir", theirs, *arguments, source)
    assert (ours / name).read_bytes() == (theirs / name).read_bytes()
    # Each note, as a NoteWarning, is a line the CLI prints: what the result's format cannot hold.
    notes = [str(w.message) for w in said if w.category is tomarel.NoteWarning]
    assert ["tomarel-cli: %s: %s" % (source, note) for note in notes] == done.stderr.decode().splitlines()
    results = tomarel.tone_files([source], out_dir=ours, **options)
    assert list(results[0].notes) == notes


@pytest.mark.parametrize("options, arguments", [
    ({"jpeg_keep_luma": True}, ["--jpeg-keep-luma"]),
    ({"jpeg_keep_luma": True, "preset": "cyanotype", "strength": 100, "format": "jpg"},
     ["--jpeg-keep-luma", "--preset", "cyanotype", "--strength", "100", "--format", "jpeg"]),
])
def test_jpeg_keep_luma_as_the_cli(tmp_path, cli, rng, options, arguments):
    png = tmp_path / "photo.png"
    write_png(png, random_picture(rng, 19, 37))
    source = tmp_path / "photo.jpg"
    tomarel.tone_file(png, source, no_tone=True)
    ours = tomarel.tone_file(source, tmp_path / "ours.jpg", **options)
    cli(*arguments, "-o", tmp_path / "theirs.jpg", source)
    assert (tmp_path / "ours.jpg").read_bytes() == (tmp_path / "theirs.jpg").read_bytes()
    assert ours == str(tmp_path / "ours.jpg")
    # A source that is no JPEG fails, with the route's reason.
    with pytest.raises(tomarel.Error) as raised:
        tomarel.tone_file(png, tmp_path / "png.jpg", **options)
    assert "PNG" in str(raised.value)
    assert not (tmp_path / "png.jpg").exists()


def test_presets_are_the_cli_list(cli):
    listed = cli("--list-presets").stdout.decode().splitlines()
    assert ["%s %d,%d" % (name, u, v) for name, (u, v) in tomarel.presets().items()] == listed
    assert list(tomarel.presets())[0] == "sepia" and tomarel.presets()["sepia"] == (117, 137)


def test_names_beside_the_input(tmp_path, cli, pictures):
    picture = pictures[0]
    assert tomarel.tone_file(str(picture)) == str(tmp_path / "$rgb.bmp")
    assert tomarel.tone_file(picture, prefix="toned-") == str(tmp_path / "toned-rgb.bmp")
    assert tomarel.output_path("a/b.bmp") == "a/$b.bmp"
    cli("-o", tmp_path / "cli.bmp", picture)
    assert (tmp_path / "$rgb.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()
    assert (tmp_path / "toned-rgb.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()


def test_out_dir_prefix_and_no_clobber_as_the_cli(tmp_path, cli, pictures):
    ours = tmp_path / "ours"
    theirs = tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    assert tomarel.tone_file(pictures[0], out_dir=ours, prefix="t-", tint=(9, 99)) == str(ours / "t-rgb.bmp")
    cli("--out-dir", theirs, "--prefix", "t-", "--tint", "9,99", pictures[0])
    assert (ours / "t-rgb.bmp").read_bytes() == (theirs / "t-rgb.bmp").read_bytes()
    # An empty prefix is fine in a folder that holds no input.
    assert tomarel.tone_file(pictures[1], out_dir=ours, prefix="") == str(ours / "palette.bmp")
    cli("--out-dir", theirs, "--prefix", "", pictures[1])
    assert (ours / "palette.bmp").read_bytes() == (theirs / "palette.bmp").read_bytes()

    (ours / "t-rgb.bmp").write_bytes(b"mine")
    with pytest.raises(tomarel.OutputExists) as kept:
        tomarel.tone_file(pictures[0], out_dir=ours, prefix="t-", no_clobber=True)
    assert kept.value.path == str(ours / "t-rgb.bmp")
    assert (ours / "t-rgb.bmp").read_bytes() == b"mine"
    done = cli("-n", "--out-dir", ours, "--prefix", "t-", pictures[0])
    assert str(kept.value) in done.stderr.decode()

    results = tomarel.tone_files(pictures, out_dir=ours, prefix="t-", no_clobber=True)
    assert [(r.output, r.skipped is not None, r.ok) for r in results] == [(None, True, True),
                                                                          (str(ours / "t-palette.bmp"), False, True)]
    assert results[0].skipped == str(kept.value)


def test_tone_files_leaves_out_results_and_refuses_collisions(tmp_path, pictures):
    # $rgb.bmp is the result of rgb.bmp in the same run: skipped with a note, as tomarel-cli does.
    (tmp_path / "$rgb.bmp").write_bytes(pictures[0].read_bytes())
    results = tomarel.tone_files([pictures[0], tmp_path / "$rgb.bmp"], jobs=2)
    assert results[0].output == str(tmp_path / "$rgb.bmp") and results[1].skipped and results[1].ok
    assert not (tmp_path / "$$rgb.bmp").exists()

    other = tmp_path / "other"
    other.mkdir()
    (other / "rgb.bmp").write_bytes(pictures[0].read_bytes())
    folder = tmp_path / "out"
    folder.mkdir()
    with pytest.raises(tomarel.OutputCollision):
        tomarel.tone_files([pictures[0], other / "rgb.bmp"], out_dir=folder)
    assert os.listdir(folder) == []


@pytest.mark.parametrize("value, expected", [(1, 1), ("512M", 512 << 20), ("4G", 4 << 30), ("2KiB", 2048),
                                             ("7", 7), ("1tB", 1 << 40), ("9b", 9)])
def test_max_memory_takes_the_cli_spellings(value, expected):
    assert memory_size(value) == expected


@pytest.mark.parametrize("value", ["0", "-1", "5X", "1.5G", "", "1tb", "2KB2", 0, True])
def test_max_memory_refuses_what_the_cli_refuses(value):
    with pytest.raises((ValueError, TypeError)):
        memory_size(value)


def test_names_that_are_not_utf8(tmp_path, pictures):
    folder = os.fsencode(tmp_path)
    odd = folder + b"/caf\xe9.bmp"
    os.link(pictures[0], odd)
    written = tomarel.tone_file(odd)
    assert os.fsencode(written) == folder + b"/$caf\xe9.bmp"
    assert os.path.exists(written)


def test_tone_files_reports_each_file_and_goes_on(tmp_path, cli, pictures):
    (tmp_path / "garbage.bmp").write_bytes(b"not a picture at all")
    (tmp_path / "empty.bmp").write_bytes(b"")
    inputs = [pictures[0], tmp_path / "missing.bmp", tmp_path / "garbage.bmp", tmp_path / "empty.bmp", pictures[1]]
    results = tomarel.tone_files(inputs, jobs=3, tint=(70, 170))
    assert [r.input for r in results] == [str(p) for p in inputs]
    assert [r.ok for r in results] == [True, False, False, False, True]
    assert [r.output for r in results] == [str(tmp_path / "$rgb.bmp"), None, None, None, str(tmp_path / "$palette.bmp")]
    assert not (tmp_path / "$missing.bmp").exists() and not (tmp_path / "$garbage.bmp").exists()
    assert not (tmp_path / "$empty.bmp").exists()

    # The same texts as the CLI's lines "tomarel-cli: INPUT: message", and the same pictures.
    copies = tmp_path / "cli"
    copies.mkdir()
    for path in inputs:
        if path.exists():
            (copies / path.name).write_bytes(path.read_bytes())
    done = cli("--tint", "70,170", *[copies / p.name for p in inputs], expect=1)
    messages = [line.split(": ", 2)[2] for line in done.stderr.decode().splitlines()]
    ours = [r.error.replace(str(tmp_path), str(copies)) for r in results if not r.ok]
    assert ours == messages
    for result in results:
        if result.ok:
            name = os.path.basename(result.output)
            assert open(result.output, "rb").read() == (copies / name).read_bytes()


def test_failures_raise_tomarel_errors_with_path_and_reason(tmp_path, pictures):
    (tmp_path / "garbage.bmp").write_bytes(b"BM" + b"\0" * 60)
    (tmp_path / "empty.bmp").write_bytes(b"")
    cases = [
        (lambda: tomarel.tone_file(tmp_path / "missing.bmp"), tomarel.FileOpenError,
         str(tmp_path / "missing.bmp"), "No such file or directory"),
        (lambda: tomarel.tone_file(tmp_path), tomarel.FileOpenError, str(tmp_path), None),
        (lambda: tomarel.tone_file(tmp_path / "garbage.bmp"), tomarel.InvalidBitmap, None, None),
        (lambda: tomarel.tone_file(tmp_path / "empty.bmp"), tomarel.EmptyPicture, None, None),
        (lambda: tomarel.tone_file(pictures[0], tmp_path / "no" / "such" / "folder.bmp"), tomarel.FileCreateError,
         str(tmp_path / "no" / "such" / "folder.bmp"), "No such file or directory"),
    ]
    for call, kind, path, reason in cases:
        with pytest.raises(kind) as raised:
            call()
        assert isinstance(raised.value, tomarel.Error)
        assert raised.value.path == path
        if reason is not None:
            assert raised.value.reason == reason
        if path is not None:
            assert path in str(raised.value)
        copy = pickle.loads(pickle.dumps(raised.value))
        assert type(copy) is kind and str(copy) == str(raised.value) and copy.path == path
    assert sorted(os.listdir(tmp_path)) == ["empty.bmp", "garbage.bmp", "palette.bmp", "rgb.bmp"]


@pytest.mark.parametrize("call, error", [
    (lambda p: tomarel.tone_file(p, colour=3), TypeError),
    (lambda p: tomarel.tone_files([p], jobz=3), TypeError),
    (lambda p: tomarel.tone_file(p, tint=(1, 2), u=3), ValueError),
    (lambda p: tomarel.tone_file(p, tint=(1, 2), preset="gold"), ValueError),
    (lambda p: tomarel.tone_file(p, preset="sepia", split=((1, 2), (3, 4))), ValueError),
    (lambda p: tomarel.tone_file(p, u=5, split=((1, 2), (3, 4))), ValueError),
    (lambda p: tomarel.tone_file(p, balance=3), ValueError),
    (lambda p: tomarel.tone_file(p, no_tone=True, strength=50), ValueError),
    (lambda p: tomarel.tone_file(p, no_tone=True, split=((1, 2), (3, 4))), ValueError),
    (lambda p: tomarel.tone_file(p, preset="nope"), ValueError),
    (lambda p: tomarel.tone_file(p, strength=101), ValueError),
    (lambda p: tomarel.tone_file(p, split=((1, 2), (3, 256))), ValueError),
    (lambda p: tomarel.tone_file(p, split=(1, 2)), TypeError),
    (lambda p: tomarel.tone_file(p, tint=(1, 256)), ValueError),
    (lambda p: tomarel.tone_file(p, tint="1,2"), TypeError),
    (lambda p: tomarel.tone_file(p, u=1.0), TypeError),
    (lambda p: tomarel.tone_file(p, no_tone=True, v=3), ValueError),
    (lambda p: tomarel.tone_file(p, no_tone=1), TypeError),
    (lambda p: tomarel.tone_file(p, resize=(0, 5)), ValueError),
    (lambda p: tomarel.tone_file(p, prefix=""), ValueError),
    (lambda p: tomarel.tone_file(p, prefix="", out_dir=os.path.dirname(p)), ValueError),
    (lambda p: tomarel.tone_file(p, out_dir=os.path.join(os.path.dirname(p), "missing")), FileNotFoundError),
    (lambda p: tomarel.tone_file(p, out_dir=p), NotADirectoryError),
    (lambda p: tomarel.tone_file(p, os.path.join(os.path.dirname(p), "x.bmp"), prefix="x"), ValueError),
    (lambda p: tomarel.tone_file(p, max_memory="1G"), TypeError),
    (lambda p: tomarel.tone_files([p], max_memory="lots"), ValueError),
    (lambda p: tomarel.tone_file(p, no_clobber="yes"), TypeError),
    (lambda p: tomarel.tone_file(p, format="gif"), ValueError),
    (lambda p: tomarel.tone_file(p, format=1), TypeError),
    (lambda p: tomarel.tone_file(p, quality=0), ValueError),
    (lambda p: tomarel.tone_file(p, png_level=10), ValueError),
    (lambda p: tomarel.tone_file(p, png_level="1"), TypeError),
    (lambda p: tomarel.tone_file(p, jpeg_keep_luma=1), TypeError),
    (lambda p: tomarel.tone_file(p, jpeg_keep_luma=True, strength=50), ValueError),
    (lambda p: tomarel.tone_file(p, jpeg_keep_luma=True, split=((1, 2), (3, 4))), ValueError),
    (lambda p: tomarel.tone_file(p, jpeg_keep_luma=True, no_tone=True), ValueError),
    (lambda p: tomarel.tone_file(p, jpeg_keep_luma=True, resize=(4, 4)), ValueError),
    (lambda p: tomarel.tone_file(p, jpeg_keep_luma=True, quality=80), ValueError),
    (lambda p: tomarel.tone_file(p, jpeg_keep_luma=True, format="png"), ValueError),
    (lambda p: tomarel.tone_file(p, strip=1), TypeError),
    (lambda p: tomarel.tone_file(p, prefix="a/b"), ValueError),
    (lambda p: tomarel.tone_file(p, ""), ValueError),
    (lambda p: tomarel.tone_files([p], jobs=0), ValueError),
    (lambda p: tomarel.tone_files(p), TypeError),
])
def test_bad_options_write_nothing(tmp_path, pictures, call, error):
    with pytest.raises(error):
        call(pictures[0])
    assert sorted(os.listdir(tmp_path)) == ["palette.bmp", "rgb.bmp"]


def test_tone_file_progress_sees_the_resize(tmp_path, pictures):
    seen = []
    tomarel.tone_file(pictures[0], tmp_path / "big.bmp", resize=(40, 60), progress=seen.append)
    assert seen[0] == 0 and seen[-1] == 100

    def stop(percent):
        raise KeyboardInterrupt()

    with pytest.raises(KeyboardInterrupt):
        tomarel.tone_file(pictures[0], tmp_path / "stopped.bmp", resize=(40, 60), progress=stop)
    assert not (tmp_path / "stopped.bmp").exists()
