"""The Python package's speed against its goals, in one run:

  - apply at 24 MP: each layout against the module's own call on the same
    pixels (whitebalance._whitebalance._process_only), rounds interleaved,
    the median of each;
  - threads: a list of images corrected by one thread, then by two;
  - Dask: whitebalance.dask.process_files over N photographs on a local
    cluster of two worker processes against `wb_host -j 2` on the same files,
    interleaved, the outputs compared byte for byte.

Run from a build folder's python/ (PYTHONPATH=build/python), with Debian's
Python:

  PYTHONPATH=build/python /usr/bin/python3 bench/python_speed.py \
      --wb-host build/bin/wb_host [--files 200] [--rounds 7] [--method 3]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
from PIL import Image

import whitebalance
import whitebalance.dask
from whitebalance import _whitebalance

DATA = Path(__file__).resolve().parents[1] / "tests" / "data"


def photo(height, width, seed):
    """A photograph-like picture: the test photograph resized, with a cast."""
    base = Image.open(DATA / ("coffee.png" if seed % 2 else "astronaut.png")).convert("RGB")
    image = np.asarray(base.resize((width, height), Image.Resampling.BILINEAR), np.int16)
    cast = np.array([(seed * 7) % 30, 0, (seed * 13) % 30], np.int16)
    return np.clip(image + cast, 0, 255).astype(np.uint8)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def apply_speed(method, rounds):
    rgb = photo(4000, 6000, 1)
    bgra = np.dstack([rgb[..., ::-1], np.full(rgb.shape[:2], 200, np.uint8)])
    rgba = np.ascontiguousarray(bgra[..., [2, 1, 0, 3]])
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    dst4, dst3 = np.empty_like(bgra), np.empty_like(rgb)
    work = np.empty_like(bgra)

    def in_place(run):
        def call():
            np.copyto(work, bgra)
            return timed(run)
        return call

    cases = {
        "module: Process(dst, src)": lambda: timed(lambda: _whitebalance._process_only(dst4, bgra, method)),
        "module: Process in place": in_place(lambda: _whitebalance._process_only(work, work, method)),
        "apply BGRA, out=": lambda: timed(lambda: whitebalance.apply(bgra, method, order="BGR", out=dst4)),
        "apply BGRA, in place": in_place(lambda: whitebalance.apply(work, method, order="BGR", out=work)),
        "apply BGRA, new array": lambda: timed(lambda: whitebalance.apply(bgra, method, order="BGR")),
        "apply RGBA, out=": lambda: timed(lambda: whitebalance.apply(rgba, method, out=dst4)),
        "apply RGBA, new array": lambda: timed(lambda: whitebalance.apply(rgba, method)),
        "apply RGB, out=": lambda: timed(lambda: whitebalance.apply(rgb, method, out=dst3)),
        "apply RGB, new array": lambda: timed(lambda: whitebalance.apply(rgb, method)),
        "apply BGR, new array": lambda: timed(lambda: whitebalance.apply(bgr, method, order="BGR")),
    }
    times = {name: [] for name in cases}
    for _ in range(rounds):
        for name, case in cases.items():
            times[name].append(case())
    ms = {name: statistics.median(t) * 1e3 for name, t in times.items()}
    floor = ms["module: Process(dst, src)"]
    floor_in_place = ms["module: Process in place"]
    print(f"\n24 MP (6000x4000), method {method}, median of {rounds} interleaved rounds\n")
    print("| call | ms | x the module's call |")
    print("|---|---:|---:|")
    for name, value in ms.items():
        base = floor_in_place if "in place" in name else floor
        print(f"| {name} | {value:.1f} | {value / base:.3f} |")


def thread_speed(method, rounds):
    images = [photo(2000, 3000, seed) for seed in range(8)]

    def one_thread():
        for image in images:
            whitebalance.apply(image, method)

    pool = ThreadPoolExecutor(2)
    inside = []  # the time each call took, while the other thread worked too

    def timed_apply(image):
        inside.append(timed(lambda: whitebalance.apply(image, method)))

    def two_threads():
        list(pool.map(timed_apply, images))

    one, two, overlap = [], [], []
    for _ in range(rounds):
        one.append(timed(one_thread))
        inside.clear()
        wall = timed(two_threads)
        two.append(wall)
        # With the GIL held the calls would take turns (1.0); released, both
        # threads are inside the module at once (2.0), however loaded the
        # machine is.
        overlap.append(sum(inside) / wall)
    pool.shutdown()
    a, b = statistics.median(one) * 1e3, statistics.median(two) * 1e3
    print(f"\n8 RGB images of 6 MP, method {method}, median of {rounds} interleaved rounds\n")
    print("| threads | ms | x one thread | calls in flight at once |\n|---|---:|---:|---:|")
    print(f"| 1 | {a:.0f} | 1.000 | 1 |\n| 2 | {b:.0f} | {b / a:.3f} | "
          f"{statistics.median(overlap):.2f} |")


def dask_speed(wb_host, method, files, rounds):
    from distributed import Client, LocalCluster

    root = Path(tempfile.mkdtemp(prefix="wb-dask-bench."))
    try:
        photos = root / "photos"
        photos.mkdir()
        for i in range(files):
            Image.fromarray(photo(1600, 2400, i)).save(photos / f"photo{i:03d}.jpg", quality=90)
        host_times, dask_times, dask_started = [], [], []
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            for r in range(rounds):
                for out in ("host", "dask", "dask-own"):
                    shutil.rmtree(root / out, ignore_errors=True)
                host_times.append(timed(lambda: subprocess.run(
                    [wb_host, "-j", "2", "--quiet", "-m", str(method), "-d", str(root / "host"),
                     str(photos)], check=True)))
                dask_times.append(timed(lambda: whitebalance.dask.process_files(
                    photos, method, client, out_dir=root / "dask", progress=False)))
                dask_started.append(timed(lambda: whitebalance.dask.process_files(
                    photos, method, out_dir=root / "dask-own", workers=2, progress=False)))
        for name in sorted(os.listdir(root / "host")):
            for out in ("dask", "dask-own"):
                if (root / "host" / name).read_bytes() != (root / out / name).read_bytes():
                    raise SystemExit(f"{out}/{name} differs from wb_host's")
        h = min(host_times)
        print(f"\n{files} JPEG photographs of 3.8 MP (2400x1600), method {method}, "
              f"best of {rounds} interleaved rounds; outputs equal byte for byte\n")
        print("| run | s | x wb_host -j 2 |\n|---|---:|---:|")
        print(f"| wb_host -j 2 | {h:.2f} | 1.000 |")
        print(f"| process_files, a running 2-worker cluster | {min(dask_times):.2f} | "
              f"{min(dask_times) / h:.3f} |")
        print(f"| process_files, its own 2-worker cluster (started and closed) | "
              f"{min(dask_started):.2f} | {min(dask_started) / h:.3f} |")
    finally:
        shutil.rmtree(root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wb-host", required=True)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--method", type=int, default=3)
    parser.add_argument("--only", choices=["apply", "threads", "dask"])
    args = parser.parse_args()
    print(f"module {whitebalance.module_path()}, {os.cpu_count()} processors, "
          f"load average {os.getloadavg()[0]:.2f} at the start")
    if args.only in (None, "apply"):
        apply_speed(args.method, args.rounds)
    if args.only in (None, "threads"):
        thread_speed(args.method, args.rounds)
    if args.only in (None, "dask"):
        dask_speed(args.wb_host, args.method, args.files, max(1, args.rounds // 3))
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
