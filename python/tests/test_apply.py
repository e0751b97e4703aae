"""whitebalance.apply against wb_host, and its refusals."""

import gc
import threading

import numpy as np
import psutil
import pytest
from PIL import Image

import whitebalance
from conftest import DATA, PHOTOS, read_rgb

METHODS = [m.number for m in whitebalance.methods()]


def test_methods_are_the_hosts_list(run_host):
    listed = run_host("--list").stdout
    methods = whitebalance.methods()
    assert [m.number for m in methods] == [0, 1, 2, 3, 4, 5, 6, 7, 99]
    for m in methods:
        assert f"{m.number:2d}  {m.short_name:<14} {m.label}" in listed
        assert m.hint in listed
        assert m.listed == (m.number != 99)
        assert m.experimental == (m.number >= 4)


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    """Per photograph: its RGB pixels, an RGBA version with a varying alpha
    (written as a PNG for wb_host), and wb_host's result for every method on
    each."""
    folder = tmp_path_factory.mktemp("photos")
    out = {}
    for name in PHOTOS:
        rgb = read_rgb(DATA / name)
        h, w, _ = rgb.shape
        alpha = ((np.arange(h)[:, None] * 7 + np.arange(w)[None, :] * 3) % 256).astype(np.uint8)
        rgba = np.dstack([rgb, alpha])
        rgba_path = folder / f"rgba-{name}"
        Image.fromarray(rgba, "RGBA").save(rgba_path)
        out[name] = {"RGB": rgb, "RGBA": rgba, "paths": {"RGB": DATA / name, "RGBA": rgba_path}}
    return out


@pytest.fixture(scope="module")
def host_results(photos, run_host, tmp_path_factory):
    folder = tmp_path_factory.mktemp("host")
    results = {}
    for name, photo in photos.items():
        for kind, path in photo["paths"].items():
            for m in METHODS:
                target = folder / f"{kind}-{m}-{name}"
                run_host("--quiet", "-m", m, "-o", target, path)
                results[name, kind, m] = read_rgb(target)
    return results


@pytest.mark.parametrize("name", PHOTOS)
@pytest.mark.parametrize("layout", ["RGB", "BGR", "RGBA", "BGRA"])
@pytest.mark.parametrize("in_place", [False, True], ids=["new", "in-place"])
def test_equals_wb_host_for_every_method(photos, host_results, name, layout, in_place):
    channels = 4 if layout.endswith("A") else 3
    source = photos[name]["RGBA" if channels == 4 else "RGB"]
    order = layout[:3]
    image = source.copy()
    if order == "BGR":
        image[..., :3] = image[..., 2::-1]
    for m in METHODS:
        work = image.copy()
        before = work.copy()
        result = whitebalance.apply(work, m, order=order, out=work if in_place else None)
        if in_place:
            assert result is work
        else:
            assert result is not work
            np.testing.assert_array_equal(work, before, err_msg="the input was changed")
        if order == "BGR":
            result = result.copy()
            result[..., :3] = result[..., 2::-1]
        expected = host_results[name, "RGBA" if channels == 4 else "RGB", m]
        assert result.shape == expected.shape
        assert np.array_equal(result, expected), f"method {m}, {layout}"
        if channels == 4:
            np.testing.assert_array_equal(result[..., 3], source[..., 3])


def test_out_given_and_every_name_of_a_method(photos):
    image = photos["coffee.png"]["RGB"]
    expected = whitebalance.apply(image, 3)
    for name in [3, np.int64(3), "3", "modified-grey", "Modified-Gray", "RGB Modified Grey",
                 whitebalance.methods()[3]]:
        out = np.zeros_like(image)
        assert whitebalance.apply(image, name, out=out) is out
        np.testing.assert_array_equal(out, expected, err_msg=repr(name))
    # The order's case does not matter, as a method's does not.
    swapped = np.ascontiguousarray(image[..., ::-1])
    for order in ["BGR", "bgr", "Bgr"]:
        np.testing.assert_array_equal(whitebalance.apply(swapped, 3, order=order)[..., ::-1],
                                      expected, err_msg=order)


def test_a_stack_is_corrected_image_by_image(photos):
    """Each image of an (N, H, W, C) stack by its own statistics, as a loop
    of single calls gives it; new, into out, in place, in either order."""
    a, b = (photos[n]["RGBA"] for n in PHOTOS)
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    stack = np.stack([a[:h, :w], b[:h, :w], a[:h, :w] // 2, b[:h, :w]])
    for order in ["RGB", "BGR"]:
        expected = np.stack([whitebalance.apply(im, 2, order=order) for im in stack])
        np.testing.assert_array_equal(whitebalance.apply(stack, 2, order=order), expected)
        out = np.zeros_like(stack)
        assert whitebalance.apply(stack, "grey-world", order=order, out=out) is out
        np.testing.assert_array_equal(out, expected)
        work = stack.copy()
        assert whitebalance.apply(work, 2, order=order, out=work) is work
        np.testing.assert_array_equal(work, expected)
    assert whitebalance.apply(stack[:0], 2).shape == (0, h, w, 4)



def test_threads_give_the_serial_results(photos):
    images = [photos[n][k] for n in PHOTOS for k in ("RGB", "RGBA")] * 3
    serial = [whitebalance.apply(im, 2) for im in images]
    results = [None] * len(images)

    def work(start):
        for i in range(start, len(images), 3):
            results[i] = whitebalance.apply(images[i], 2)

    threads = [threading.Thread(target=work, args=(s,)) for s in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(serial, results):
        np.testing.assert_array_equal(a, b)


def test_empty_images_come_back_empty():
    for shape in [(0, 5, 3), (4, 0, 4)]:
        image = np.zeros(shape, np.uint8)
        assert whitebalance.apply(image, 0).shape == shape


IMAGE = np.arange(6 * 5 * 3, dtype=np.uint8).reshape(6, 5, 3)
IMAGE4 = np.arange(6 * 5 * 4, dtype=np.uint8).reshape(6, 5, 4)


def read_only(array):
    array = array.copy()
    array.flags.writeable = False
    return array


# (what, image, method, keyword arguments, error, words the message holds)
BAD_CALLS = [
    ("16-bit", IMAGE.astype(np.uint16), 3, {}, TypeError, ["uint16", "uint8"]),
    ("float", IMAGE.astype(np.float32), 3, {}, TypeError, ["float32", "uint8"]),
    ("a list", IMAGE.tolist(), 3, {}, TypeError, ["list", "uint8"]),
    ("2-D", IMAGE[..., 0].copy(), 3, {}, ValueError, ["(6, 5)", "(height, width, 3)"]),
    ("5 channels", np.zeros((6, 5, 5), np.uint8), 3, {}, ValueError, ["(6, 5, 5)", "4)"]),
    ("a step along the rows", IMAGE[:, ::2], 3, {}, ValueError,
     ["(6, 3, 3) has strides (15, 6, 1)", "side by side", "numpy.ascontiguousarray"]),
    ("reversed channels", IMAGE[..., ::-1], 3, {}, ValueError, ["strides (15, 3, -1)"]),
    ("reversed rows", IMAGE[::-1], 3, {}, ValueError, ["strides (-15, 3, 1)"]),
    ("repeated rows", np.broadcast_to(IMAGE[:1], (6, 5, 3)), 3, {}, ValueError,
     ["strides (0, 3, 1)"]),
    ("Fortran order", np.asfortranarray(IMAGE), 3, {}, ValueError, ["strides (1, 6, 30)"]),
    ("unknown name", IMAGE, "grey", {}, ValueError, ["unknown method 'grey'", "3 modified-grey"]),
    ("mistyped name", IMAGE, "greyworld", {}, ValueError,
     ["unknown method 'greyworld'; did you mean 'grey-world' (2, RGB Grey World)?"]),
    ("unknown number", IMAGE, 8, {}, ValueError, ["unknown method 8", "99 luma-chroma"]),
    ("negative number", IMAGE, -1, {}, ValueError, ["unknown method -1"]),
    ("float method", IMAGE, 3.0, {}, TypeError, ["float", "a number, a short name or a label"]),
    ("bool method", IMAGE, True, {}, TypeError, ["bool"]),
    ("order", IMAGE, 3, {"order": "RGBA"}, ValueError, ["'RGBA'", "'RGB'", "'BGR'"]),
    # A short TypeError, without the array in it.
    ("order None", IMAGE, 3, {"order": None}, TypeError,
     ["order must be 'RGB' or 'BGR' (a str), not NoneType"]),
    ("stack of 16-bit", np.zeros((2, 6, 5, 3), np.uint16), 3, {}, TypeError, ["uint16"]),
    ("stack, out of another shape", np.zeros((2, 6, 5, 3), np.uint8), 3,
     {"out": np.zeros((3, 6, 5, 3), np.uint8)}, ValueError, ["(3, 6, 5, 3)", "(2, 6, 5, 3)"]),
    ("stack, read-only out", np.zeros((2, 6, 5, 3), np.uint8), 3, {"out": "read-only"},
     ValueError, ["out is read-only"]),
    ("stack, unknown method", np.zeros((2, 6, 5, 3), np.uint8), "grey", {}, ValueError,
     ["unknown method 'grey'"]),
    ("read-only out", IMAGE, 3, {"out": "read-only"}, ValueError, ["out is read-only"]),
    ("out of another shape", IMAGE, 3, {"out": np.zeros((6, 5, 4), np.uint8)}, ValueError,
     ["(6, 5, 4)", "(6, 5, 3)"]),
    ("out of another dtype", IMAGE, 3, {"out": np.zeros((6, 5, 3), np.int8)}, TypeError,
     ["out has dtype int8"]),
    ("out not contiguous", IMAGE, 3, {"out": np.zeros((6, 10, 3), np.uint8)[:, ::2]},
     ValueError, ["out of shape (6, 5, 3) has strides (30, 6, 1)"]),
    ("out overlapping", IMAGE4, 3, {"out": "overlapping"}, ValueError,
     ["image and out: the destination overlaps the source", "in place"]),
]


@pytest.mark.parametrize("what, image, method, kwargs, error, words", BAD_CALLS,
                         ids=[c[0] for c in BAD_CALLS])
def test_refusals_name_the_problem_and_leave_out_untouched(what, image, method, kwargs, error,
                                                           words):
    kwargs = dict(kwargs)
    special = kwargs.get("out") if isinstance(kwargs.get("out"), str) else None
    if special == "read-only":
        kwargs["out"] = read_only(np.full_like(image, 7))
    elif special == "overlapping":
        # A view of the image shifted by one pixel: the same shape, the same buffer.
        buffer = np.zeros(image.size + 4, np.uint8)
        image = buffer[:image.size].reshape(image.shape)
        image[...] = IMAGE4
        kwargs["out"] = buffer[4:].reshape(image.shape)
    # An out that the call does not get to (the image or method is wrong).
    kwargs.setdefault("out", np.full(np.shape(image)[:2] + (3,), 7, np.uint8)
                      if np.ndim(image) == 3 and np.shape(image)[2] == 3 else None)
    out = kwargs["out"]
    out_before = None if out is None else out.copy()
    image_before = np.array(image, copy=True)
    with pytest.raises(error) as raised:
        whitebalance.apply(image, method, **kwargs)
    for word in words:
        assert word in str(raised.value)
    assert "\n" not in str(raised.value) and len(str(raised.value)) < 300
    if out is not None:
        np.testing.assert_array_equal(out, out_before)
    np.testing.assert_array_equal(np.asarray(image), image_before)


def test_no_memory_grows_over_1000_calls():
    process = psutil.Process()
    image3 = np.random.default_rng(5).integers(0, 256, (256, 256, 3), np.uint8)
    image4 = np.random.default_rng(6).integers(0, 256, (256, 256, 4), np.uint8)
    out = np.empty_like(image4)

    def calls(n):
        for i in range(n):
            whitebalance.apply(image3, i % 8)
            whitebalance.apply(image4, "grey-world", order="RGB")
            whitebalance.apply(image4, 99, order="BGR", out=out)
            with pytest.raises(ValueError):
                whitebalance.apply(image3, "no-such-method")

    calls(50)
    gc.collect()
    before = process.memory_info().rss
    calls(1000)
    gc.collect()
    grown = process.memory_info().rss - before
    # One leaked 256 x 256 buffer per call would be 256 MB.
    assert grown < 8 * 2**20, f"RSS grew by {grown / 2**20:.1f} MiB over 1000 calls"


@pytest.mark.parametrize("height, width", [(1, 1), (1, 3), (3, 5), (7, 3), (2, 2), (5, 9)])
def test_every_layout_gives_the_modules_result_at_any_size(height, width):
    """Each layout's conversion against the module's own layout, on sizes
    whose pixel counts are and are not multiples of the conversions' step."""
    rng = np.random.default_rng(height * 100 + width)
    rgb = rng.integers(0, 256, (height, width, 3), np.uint8)
    alpha = rng.integers(0, 256, (height, width, 1), np.uint8)
    bgra = np.ascontiguousarray(np.concatenate([rgb[..., ::-1], alpha], axis=2))
    for m in METHODS:
        expected = whitebalance.apply(bgra, m, order="BGR")
        expected_rgb = np.ascontiguousarray(expected[..., 2::-1])
        np.testing.assert_array_equal(whitebalance.apply(rgb, m), expected_rgb)
        np.testing.assert_array_equal(
            whitebalance.apply(np.ascontiguousarray(rgb[..., ::-1]), m, order="BGR"),
            expected[..., :3])
        rgba = np.ascontiguousarray(np.concatenate([rgb, alpha], axis=2))
        np.testing.assert_array_equal(whitebalance.apply(rgba, m)[..., :3], expected_rgb)
        np.testing.assert_array_equal(whitebalance.apply(rgba, m)[..., 3:], alpha)


def test_the_module_it_loads(tmp_path):
    """$WHITEBALANCE_MODULE names the module; one that cannot be loaded makes
    the import fail with the loader's reason."""
    import os
    import subprocess
    import sys

    code = "import whitebalance; print(whitebalance.module_path())"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    real = os.path.realpath(whitebalance.module_path())
    chosen = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=dict(env, WHITEBALANCE_MODULE=real))
    assert chosen.stdout.strip() == real, chosen.stderr
    not_a_module = tmp_path / "WhiteBalance.so"
    not_a_module.write_bytes(b"not a module")
    failed = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=dict(env, WHITEBALANCE_MODULE=str(not_a_module)))
    assert failed.returncode != 0
    assert "ImportError" in failed.stderr
    assert f"cannot load module '{not_a_module}'" in failed.stderr


def test_the_package_lists_only_its_own_modules():
    """The plug-in module lies in a folder of its own: Python does not take it
    for a submodule, so help() and pkgutil list only the package's modules."""
    import pkgutil

    names = {m.name for m in pkgutil.iter_modules(whitebalance.__path__)}
    assert names == {"__main__", "_whitebalance", "dask"}
