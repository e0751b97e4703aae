"""whitebalance.process_file against wb_host, file for file, refusal for refusal."""

import os
import shutil

import numpy as np
import pytest
from PIL import Image

import whitebalance
from conftest import DATA


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """The photograph in the formats and shapes the host treats differently."""
    folder = tmp_path_factory.mktemp("inputs")
    coffee = Image.open(DATA / "coffee.png").convert("RGB")
    small = coffee.resize((150, 100))
    coffee.save(folder / "coffee.png")
    exif = Image.Exif()
    exif[0x010F] = "Test Camera Maker"
    exif[0x0112] = 6  # rotated: kept as metadata, not applied
    small.save(folder / "photo.jpg", quality=90, exif=exif.tobytes())
    small.save(folder / "photo.tif")
    small.save(folder / "photo.webp", quality=90)
    frames = [small, small.transpose(Image.Transpose.FLIP_LEFT_RIGHT)]
    frames[0].save(folder / "anim.gif", save_all=True, append_images=frames[1:], duration=100,
                   loop=0)
    _save_16bit_png(folder / "deep.png", np.asarray(small))
    rgba = np.dstack([np.asarray(small), np.linspace(0, 255, 150 * 100).reshape(100, 150)
                      .astype(np.uint8)])
    Image.fromarray(rgba, "RGBA").save(folder / "alpha.png")
    return folder


def _save_16bit_png(path, rgb8):
    """A 16-bit RGB PNG (Pillow writes those only from raw data)."""
    import struct
    import zlib

    h, w, _ = rgb8.shape
    samples = (rgb8.astype(">u2") * 257).astype(">u2")
    raw = b"".join(b"\0" + samples[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def host_notes(stderr):
    return [line.split("note: ", 1)[1] for line in stderr.splitlines() if "note: " in line]


# (input, method, dst, keyword arguments, the wb_host options they stand for)
SAME_AS_HOST = [
    ("coffee.png", 3, None, {}, []),
    ("coffee.png", "grey-world", "out.jpg", {"quality": 75}, ["-q", "75"]),
    ("coffee.png", None, None, {"tile": 100}, ["--tile", "100"]),
    ("photo.jpg", "RGB Brightest Pixel", None, {}, []),
    ("photo.jpg", 99, "{name}-{n}.webp", {}, []),
    ("photo.tif", "lms", None, {}, []),
    ("photo.webp", 0, None, {}, []),
    ("anim.gif", 2, "{name}.webp", {}, []),
    ("deep.png", 3, None, {}, []),
    ("alpha.png", 7, "{name}.{method}.tif", {}, []),
    ("coffee.png", 5, "{name}-x.png", {"out_dir": "made/here"}, ["-d", "made/here"]),
]


@pytest.mark.parametrize("name, method, dst, kwargs, options", SAME_AS_HOST,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}" for c in SAME_AS_HOST])
def test_writes_what_wb_host_writes(inputs, run_host, tmp_path, monkeypatch, name, method, dst,
                                    kwargs, options):
    for side in ("python", "host"):
        (tmp_path / side).mkdir()
        shutil.copy(inputs / name, tmp_path / side / name)
    monkeypatch.chdir(tmp_path / "python")
    done = whitebalance.process_file(name, dst, method, **kwargs)
    host_args = [*options, *(["-m", method] if method is not None else []),
                 *(["-o", dst] if dst else []), name]
    monkeypatch.chdir(tmp_path / "host")
    host = run_host(*host_args)
    assert host.stdout.strip() == done.message
    assert done.notes == host_notes(host.stderr)
    written = sorted(str(p.relative_to(tmp_path / "python")) for p in
                     (tmp_path / "python").rglob("*") if p.is_file())
    assert written == sorted(str(p.relative_to(tmp_path / "host")) for p in
                             (tmp_path / "host").rglob("*") if p.is_file())
    assert os.path.join(tmp_path / "python", done.output) in \
        [str(tmp_path / "python" / w) for w in written]
    for w in written:
        assert (tmp_path / "python" / w).read_bytes() == (tmp_path / "host" / w).read_bytes(), w
    if name == "deep.png":
        assert any("16-bit samples" in n for n in done.notes)


# (what, dst, method, keyword arguments, wb_host options, error, status, a file there first)
REFUSALS = [
    ("writes over its input", "photo.png", 3, {"overwrite": True}, ["-y"],
     whitebalance.RequestError, 2, None),
    ("input by another name", "./photo.png", 3, {}, [], whitebalance.RequestError, 2, None),
    ("existing output kept", None, 3, {}, [], whitebalance.OutputExistsError, 4,
     "photo-modified-grey.png"),
    ("unknown method", None, "purple", {}, [], whitebalance.RequestError, 2, None),
    ("Method object", None, whitebalance.methods()[3], {}, [], whitebalance.OutputExistsError,
     4, "photo-modified-grey.png"),
    ("mistyped method", None, "modifed-grey", {}, [], whitebalance.RequestError, 2, None),
    ("no image extension", "out.txt", 3, {}, [], whitebalance.RequestError, 2, None),
    ("missing output folder", "nowhere/out.png", 3, {}, [], whitebalance.RequestError, 2, None),
    ("unreadable input", None, 3, {"src": "damaged.png"}, [], whitebalance.ProcessError, 1, None),
    ("missing input", None, 3, {"src": "missing.png"}, [], whitebalance.InputNotFoundError, 1,
     None),
    # Every number's range is the library's, at both edges, as on the command
    # line (jobs went up to 4096 here before: the command line's 64 holds).
    ("quality 0", None, 3, {"quality": 0}, ["-q", "0"], whitebalance.RequestError, 2, None),
    ("quality 101", None, 3, {"quality": 101}, ["-q", "101"], whitebalance.RequestError, 2, None),
    ("jobs 65", None, 3, {"jobs": 65}, ["-j", "65"], whitebalance.RequestError, 2, None),
    ("tile 15", None, 3, {"tile": 15}, ["--tile", "15"], whitebalance.RequestError, 2, None),
    ("tile 4097", None, 3, {"tile": 4097}, ["--tile", "4097"], whitebalance.RequestError, 2, None),
    ("animation into PNG", "anim-out.png", 3, {"src": "anim.gif"}, [], whitebalance.ProcessError, 1,
     None),
]


@pytest.mark.parametrize("what, dst, method, kwargs, options, error, status, existing", REFUSALS,
                         ids=[c[0] for c in REFUSALS])
def test_refuses_as_wb_host_does(inputs, run_host, tmp_path, monkeypatch, what, dst, method,
                                 kwargs, options, error, status, existing):
    monkeypatch.chdir(tmp_path)
    shutil.copy(inputs / "coffee.png", "photo.png")
    shutil.copy(inputs / "anim.gif", "anim.gif")
    with open("damaged.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    if existing:
        with open(existing, "wb") as f:
            f.write(b"the user's own file")
    kwargs = dict(kwargs)
    src = kwargs.pop("src", "photo.png")
    before = {p: open(p, "rb").read() for p in os.listdir(".")}
    with pytest.raises(error) as raised:
        whitebalance.process_file(src, dst, method, **kwargs)
    assert raised.value.status == status
    assert {p: open(p, "rb").read() for p in os.listdir(".")} == before, "a file changed"
    host = run_host(*options, "-m", getattr(method, "number", method), *(["-o", dst] if dst else []), src, check=False)
    assert host.returncode == status
    first = host.stderr.splitlines()[0]
    if what == "unknown method":
        # One line, as apply says it; wb_host goes on with its --list table.
        assert "\n" not in str(raised.value)
        assert str(raised.value).startswith(first.removeprefix("wb_host: ").rstrip(":"))
    else:
        assert first == "wb_host: " + str(raised.value).splitlines()[0]
    assert {p: open(p, "rb").read() for p in os.listdir(".")} == before


@pytest.mark.parametrize("kwargs", [{"quality": 1}, {"quality": 100}, {"jobs": 1}, {"jobs": 64},
                                    {"tile": 16}, {"tile": 4096}], ids=str)
def test_numbers_at_the_edges_of_their_ranges_are_taken(inputs, tmp_path, monkeypatch, kwargs):
    monkeypatch.chdir(tmp_path)
    shutil.copy(inputs / "coffee.png", "photo.png")
    done = whitebalance.process_file("photo.png", "out.jpg", 3, **kwargs)
    assert done.output == "out.jpg" and os.path.getsize("out.jpg") > 0


def test_python_exception_classes_fit_pythons_own(tmp_path, monkeypatch):
    """A missing input is caught as FileNotFoundError (and OSError), an
    existing output as FileExistsError, a wrong request as ValueError; each
    still carries wb_host's message and status."""
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as raised:
        whitebalance.process_file("missing.png", method=3)
    assert isinstance(raised.value, OSError)
    assert str(raised.value) == "missing.png: no such file" and raised.value.status == 1
    with pytest.raises(ValueError) as wrong:
        whitebalance.process_file("missing.png", method="purple")
    assert not isinstance(wrong.value, OSError) and wrong.value.status == 2


def test_overwrite_replaces_an_existing_output(inputs, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    shutil.copy(inputs / "coffee.png", "photo.png")
    with open("photo-stretch.png", "wb") as f:
        f.write(b"old")
    done = whitebalance.process_file("photo.png", method=0, overwrite=True)
    assert done.output == "photo-stretch.png"
    assert open("photo-stretch.png", "rb").read()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("src, kwargs, error", [
    ("-", {}, ValueError),
    ("photo.png", {"dst": "-"}, ValueError),
    (".", {}, IsADirectoryError),
    ("photo.png", {"method": 2.5}, TypeError),
    ("photo.png", {"quality": 0}, ValueError),
    ("photo.png", {"tile": 5}, ValueError),
    ("photo.png", {"jobs": True}, TypeError),
    ("photo.png", {"quality": "92"}, TypeError),
    # The method where apply has it: said so, not "expected str ... not int".
    ("photo.png", {"dst": 3, "method": None}, "the method goes by keyword (method=3) or third"),
])
def test_arguments_of_the_wrong_kind(inputs, tmp_path, monkeypatch, src, kwargs, error):
    monkeypatch.chdir(tmp_path)
    shutil.copy(inputs / "coffee.png", "photo.png")
    words = None
    if isinstance(error, str):
        error, words = TypeError, error
    with pytest.raises(error) as raised:
        whitebalance.process_file(src, **{"method": 3, **kwargs})
    if words:
        assert words in str(raised.value)
    assert os.listdir(".") == ["photo.png"]


# `python -m whitebalance ARGS` against `wb_host ARGS`: (what, arguments).
COMMAND_LINES = [
    ("list", ["--list"]),
    ("a file", ["-m", "grey-world", "photo.png"]),
    ("a folder", ["-m", "3", "-q", "80", "-o", "{name}.jpg", "photos"]),
    ("unknown method", ["-m", "purple", "photo.png"]),
    ("missing input", ["-m", "3", "missing.png"]),
    ("unknown option", ["--bogus"]),
    ("quality 101", ["-q", "101", "-m", "3", "photo.png"]),
]


@pytest.mark.parametrize("what, args", COMMAND_LINES, ids=[c[0] for c in COMMAND_LINES])
def test_python_m_whitebalance_is_wb_host(inputs, run_host, tmp_path, monkeypatch, what, args):
    """The same output, messages, exit status and files as wb_host."""
    import subprocess
    import sys

    results = {}
    for side in ("python", "host"):
        (tmp_path / side / "photos").mkdir(parents=True)
        shutil.copy(inputs / "coffee.png", tmp_path / side / "photo.png")
        shutil.copy(inputs / "photo.jpg", tmp_path / side / "photos" / "a.jpg")
        monkeypatch.chdir(tmp_path / side)
        if side == "host":
            results[side] = run_host(*args, check=False)
        else:
            results[side] = subprocess.run(
                [sys.executable, "-m", "whitebalance", *args], capture_output=True, text=True,
                env=dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p)))
    python, host = results["python"], results["host"]
    assert (python.returncode, python.stdout, python.stderr) == \
        (host.returncode, host.stdout, host.stderr)
    files = {side: {str(p.relative_to(tmp_path / side)): p.read_bytes()
                    for p in (tmp_path / side).rglob("*") if p.is_file()}
             for side in ("python", "host")}
    assert files["python"] == files["host"]


def test_version_is_the_projects():
    import re

    cmake = (DATA.parents[1] / "CMakeLists.txt").read_text()
    assert whitebalance.__version__ == re.search(r"project\(WhiteBalance VERSION ([0-9.]+)",
                                                 cmake).group(1)
