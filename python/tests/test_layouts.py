"""apply's layout passes and conversion buffers: the fast passes give the
plain ones' bytes (and the plain ones the layouts' definitions) for every
pixel count around the fast passes' step and every alignment of either
array, and write nothing outside the pixels given; arrays that are views at
any offset come out as whole arrays do; the buffers kept between calls are
bounded and freed when unused."""

import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import whitebalance
from whitebalance import _whitebalance

# The fast passes take 16 pixels a step: counts below, at and around one,
# two and several steps.
COUNTS = [0, 1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 257]
FAST = _whitebalance._layout_passes() != "plain"
GUARD = 32


def definition(pass_, src, rgb):
    """What each pass gives, written with NumPy's channel indexing."""
    if pass_ == "to_module":
        pixels = src.reshape(-1, 3)
        bgr = pixels[:, ::-1] if rgb else pixels
        return np.concatenate([bgr, np.full((len(pixels), 1), 255, np.uint8)], axis=1).ravel()
    pixels = src.reshape(-1, 4)
    if pass_ == "from_module":
        return (pixels[:, 2::-1] if rgb else pixels[:, :3]).ravel()
    return pixels[:, [2, 1, 0, 3]].ravel()


def run_pass(pass_, src, out_bytes, dst_offset, rgb, fast):
    """The pass into a view at `dst_offset` of a guarded buffer; returns the
    view and the buffer."""
    space = np.full(GUARD + dst_offset + out_bytes + GUARD, 0xA5, np.uint8)
    dst = space[GUARD + dst_offset:GUARD + dst_offset + out_bytes]
    _whitebalance._layout_pass(pass_, dst, src, rgb=rgb, fast=fast)
    return dst, space


@pytest.mark.parametrize("pass_, size_in, size_out", [
    ("to_module", 3, 4), ("from_module", 4, 3), ("swap", 4, 4)])
@pytest.mark.parametrize("rgb", [True, False])
def test_fast_passes_equal_the_plain_ones_at_every_count_and_alignment(pass_, size_in, size_out,
                                                                       rgb):
    rng = np.random.default_rng(size_in * 10 + size_out + rgb)
    for count in COUNTS:
        whole = rng.integers(0, 256, 16 + size_in * count, np.uint8)
        for src_offset in range(16):
            src = whole[src_offset:src_offset + size_in * count]
            expected = definition(pass_, src, rgb)
            dst_offsets = range(16) if src_offset in (0, 5) else [(src_offset * 7) % 16]
            for dst_offset in dst_offsets:
                where = f"{count} pixels, src at +{src_offset}, dst at +{dst_offset}"
                for fast in [False, True] if FAST else [False]:
                    dst, space = run_pass(pass_, src, size_out * count, dst_offset, rgb, fast)
                    np.testing.assert_array_equal(dst, expected, err_msg=f"fast={fast}, {where}")
                    outside = np.concatenate([space[:GUARD + dst_offset],
                                              space[GUARD + dst_offset + size_out * count:]])
                    assert (outside == 0xA5).all(), f"fast={fast} wrote outside dst, {where}"


def test_the_swap_in_place_at_every_count_and_alignment():
    rng = np.random.default_rng(9)
    for count in COUNTS:
        whole = rng.integers(0, 256, 16 + 4 * count, np.uint8)
        for offset in range(16):
            for fast in [False, True] if FAST else [False]:
                work = whole.copy()
                view = work[offset:offset + 4 * count]
                expected = definition("swap", view.copy(), True)
                _whitebalance._layout_pass("swap", view, view, rgb=True, fast=fast)
                np.testing.assert_array_equal(view, expected, err_msg=f"{count} at +{offset}")
                np.testing.assert_array_equal(work[:offset], whole[:offset])
                np.testing.assert_array_equal(work[offset + 4 * count:],
                                              whole[offset + 4 * count:])


def test_fast_passes_read_and_write_nothing_past_the_pixels_given():
    """Each array ends where an unreadable page begins: a pass that reads or
    writes one byte too far ends the process (so it runs in a child)."""
    if not FAST:
        pytest.skip("this processor has no fast layout passes")
    code = textwrap.dedent(f"""
        import ctypes, mmap
        import numpy as np
        from whitebalance import _whitebalance
        page = mmap.PAGESIZE
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]

        def before_a_wall():
            area = mmap.mmap(-1, 2 * page)
            first = np.frombuffer(area, np.uint8)
            assert libc.mprotect(first.ctypes.data + page, page, 0) == 0, ctypes.get_errno()
            return first[:page]

        src_page, dst_page = before_a_wall(), before_a_wall()
        rng = np.random.default_rng(3)
        for pass_, size_in, size_out in [("to_module", 3, 4), ("from_module", 4, 3),
                                         ("swap", 4, 4)]:
            for count in {COUNTS!r}:
                for rgb in (True, False):
                    src = src_page[page - size_in * count:]
                    src[:] = rng.integers(0, 256, src.size, np.uint8)
                    dst = dst_page[page - size_out * count:]
                    _whitebalance._layout_pass(pass_, dst, src, rgb=rgb, fast=True)
                    plain = np.empty_like(dst)
                    _whitebalance._layout_pass(pass_, plain, src, rgb=rgb, fast=False)
                    assert (dst == plain).all(), (pass_, count, rgb)
                    if pass_ == "swap":  # in place too
                        _whitebalance._layout_pass(pass_, src, src, rgb=rgb, fast=True)
        print("ok")
        """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert result.returncode == 0 and result.stdout.strip() == "ok", (
        f"exit {result.returncode}: {result.stderr[-2000:]}")


def misaligned(shape, offset, fill=None, rng=None):
    """A C-contiguous array of `shape` that is a view `offset` bytes into a
    larger buffer, and that buffer."""
    size = int(np.prod(shape))
    space = np.full(offset + size + GUARD, 0x5A, np.uint8)
    view = space[offset:offset + size].reshape(shape)
    if rng is not None:
        view[...] = rng.integers(0, 256, shape, np.uint8)
    assert view.flags.c_contiguous and view.base is not None
    return view, space


@pytest.mark.parametrize("channels, order", [(3, "RGB"), (3, "BGR"), (4, "RGB"), (4, "BGR")])
def test_views_at_any_offset_give_what_whole_arrays_give(channels, order):
    """image and out as views into larger buffers at every offset, odd widths:
    the result equals the module's own layout's, and nothing outside out is
    written."""
    rng = np.random.default_rng(channels * 2 + (order == "BGR"))
    height, width = 5, 37
    for offset in range(16):
        image, _ = misaligned((height, width, channels), offset, rng=rng)
        as_bgra = image[..., [2, 1, 0]] if order == "RGB" else image[..., :3]
        alpha = image[..., 3:] if channels == 4 else np.full((height, width, 1), 255, np.uint8)
        module = np.ascontiguousarray(np.concatenate([as_bgra, alpha], axis=2))
        _whitebalance._process_only(module, module.copy(), 3)
        back = module[..., [2, 1, 0]] if order == "RGB" else module[..., :3]
        expected = np.concatenate([back, image[..., 3:]], axis=2) if channels == 4 else back
        out_offset = (offset * 5 + 3) % 16
        out, space = misaligned(image.shape, out_offset)
        whitebalance.apply(image, 3, order=order, out=out)
        np.testing.assert_array_equal(out, expected, err_msg=f"image +{offset}, out +{out_offset}")
        assert (space[:out_offset] == 0x5A).all() and (space[out_offset + out.size:] == 0x5A).all()
        # A view of rows of a larger array, and the image corrected in place.
        rows = np.zeros((height + 2, width, channels), np.uint8)
        whitebalance.apply(image, 3, order=order, out=rows[1:-1])
        np.testing.assert_array_equal(rows[1:-1], expected)
        assert not rows[0].any() and not rows[-1].any()
        whitebalance.apply(image, 3, order=order, out=image)
        np.testing.assert_array_equal(image, expected)


def test_conversion_buffers_are_bounded_and_freed_when_unused():
    rng = np.random.default_rng(4)
    images = [rng.integers(0, 256, (300, 200 + 10 * i, 3), np.uint8) for i in range(8)]
    largest = max(image.shape[0] * image.shape[1] * 4 for image in images)
    threads = [threading.Thread(target=lambda: [whitebalance.apply(im, 0) for im in images])
               for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    kept = _whitebalance._kept_conversion_bytes()
    assert 0 < kept <= max(2, os.cpu_count() or 1) * largest
    # Unused for the idle time (2 s), they are freed.
    deadline = time.monotonic() + 10
    while _whitebalance._kept_conversion_bytes() and time.monotonic() < deadline:
        time.sleep(0.2)
    assert _whitebalance._kept_conversion_bytes() == 0


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("order", ["RGB", "BGR"])
def test_crops_give_the_bytes_of_the_same_pixels_made_contiguous(channels, order):
    """A crop of a larger array (its rows apart), at every width to past two
    steps of the fast passes: as a new array, into a crop of another array
    (nothing around it written) and in place, it gives what the same pixels
    made contiguous give."""
    rng = np.random.default_rng(channels * 2 + (order == "BGR"))
    for width in range(1, 34):
        where = f"width {width}"
        big = rng.integers(0, 256, (7, width + 5, channels), np.uint8)
        crop = big[2:5, 3:3 + width]
        assert not crop.flags.c_contiguous
        expected = whitebalance.apply(np.ascontiguousarray(crop), 2, order=order)
        np.testing.assert_array_equal(whitebalance.apply(crop, 2, order=order), expected,
                                      err_msg=where)

        canvas = np.full((6, width + 4, channels), 0x5A, np.uint8)
        out = canvas[1:4, 2:2 + width]
        assert whitebalance.apply(crop, 2, order=order, out=out) is out
        np.testing.assert_array_equal(out, expected, err_msg=where)
        out[...] = 0x5A
        assert (canvas == 0x5A).all(), f"written outside out, {where}"

        around = big.copy()
        whitebalance.apply(crop, 2, order=order, out=crop)
        np.testing.assert_array_equal(crop, expected, err_msg=f"in place, {where}")
        crop[...] = around[2:5, 3:3 + width]
        np.testing.assert_array_equal(big, around, err_msg=f"in place wrote outside, {where}")
