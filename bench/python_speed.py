"""The Python package's speed against its goals, in one run:

  - apply at 24 MP: each layout against the module's own call on the same
    pixels (whitebalance._whitebalance._process_only), rounds interleaved,
    the median of each;
  - threads: a list of images corrected by one thread, then by two;
  - Dask: whitebalance.dask.process_files over N photographs on a local
    cluster of two worker processes against `wb_host -j 2` on the same files,
    interleaved, the outputs compared byte for byte;
  - a stack of 100 images of 1 MP through apply (threads) against a loop of
    single calls, the results compared;
  - many small files on a local cluster of two workers, grouped into tasks
    of about a second and a file a task: the time per file of each.

Run from a build folder's python/ (PYTHONPATH=build/python), with Debian's
Python:

  PYTHONPATH=build/python /usr/bin/python3 bench/python_speed.py \
      --wb-host build/bin/wb_host [--files 200] [--rounds 7] [--method 3] \
      [--apply-methods 0,1,2,3,7]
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
    fast = _whitebalance._layout_passes() != "plain"

    def in_place(run):
        def call():
            np.copyto(work, bgra)
            return timed(run)
        return call

    cases = {
        "module: a copy, then Process in place": lambda: timed(lambda: _whitebalance._process_only(dst4, bgra, method)),
        "module: Process in place": in_place(lambda: _whitebalance._process_only(work, work, method)),
        "apply BGRA, out=": lambda: timed(lambda: whitebalance.apply(bgra, method, order="BGR", out=dst4)),
        "apply BGRA, in place": in_place(lambda: whitebalance.apply(work, method, order="BGR", out=work)),
        "apply BGRA, new array": lambda: timed(lambda: whitebalance.apply(bgra, method, order="BGR")),
        "apply RGBA, out=": lambda: timed(lambda: whitebalance.apply(rgba, method, out=dst4)),
        "apply RGBA, new array": lambda: timed(lambda: whitebalance.apply(rgba, method)),
        "apply RGB, out=": lambda: timed(lambda: whitebalance.apply(rgb, method, out=dst3)),
        "apply RGB, new array": lambda: timed(lambda: whitebalance.apply(rgb, method)),
        "apply BGR, new array": lambda: timed(lambda: whitebalance.apply(bgr, method, order="BGR")),
        # The passes apply adds around the module's call, alone.
        "pass: RGB to the module's layout": lambda: timed(lambda: _whitebalance._layout_pass(
            "to_module", work.reshape(-1), rgb.reshape(-1), rgb=True, fast=fast)),
        "pass: the module's layout to RGB": lambda: timed(lambda: _whitebalance._layout_pass(
            "from_module", dst3.reshape(-1), bgra.reshape(-1), rgb=True, fast=fast)),
        "pass: R and B swapped, in place": lambda: timed(lambda: _whitebalance._layout_pass(
            "swap", work.reshape(-1), work.reshape(-1), rgb=True, fast=fast)),
        "pass: a copy (numpy.copyto)": lambda: timed(lambda: np.copyto(dst4, bgra)),
    }
    times = {name: [] for name in cases}
    for _ in range(rounds):
        for name, case in cases.items():
            times[name].append(case())
    ms = {name: statistics.median(t) * 1e3 for name, t in times.items()}
    floor = ms["module: a copy, then Process in place"]
    floor_in_place = ms["module: Process in place"]
    print(f"\n24 MP (6000x4000), method {method}, median of {rounds} interleaved rounds "
          f"(layout passes: {_whitebalance._layout_passes()})\n")
    print("| call | ms | x the module's call |")
    print("|---|---:|---:|")
    for name, value in ms.items():
        base = floor_in_place if "in place" in name else floor
        print(f"| {name} | {value:.1f} | {value / base:.3f} |")


def thread_speed(method, rounds):
    """A list of images by one thread and by two: the wall time of each run,
    and the processor time the calls took in their own threads. On a loaded
    machine the threads wait for a processor and the wall times say little;
    the processor time does not count that wait, so two threads that neither
    serialise nor slow each other down (a lock, the GIL, memory bandwidth)
    take the same processor time per image as one, and would take half the
    wall time on two free processors."""
    images = [photo(2000, 3000, seed) for seed in range(8)]
    bgra = [np.dstack([image[..., ::-1], np.full(image.shape[:2], 255, np.uint8)])
            for image in images]
    outs = [np.empty_like(image) for image in images]
    jobs = {
        "module: Process in place (BGRA)": lambda i: _whitebalance._process_only(bgra[i], bgra[i],
                                                                                 method),
        "apply RGB, out=": lambda i: whitebalance.apply(images[i], method, out=outs[i]),
        "apply RGB, a new array": lambda i: whitebalance.apply(images[i], method),
    }
    pool = ThreadPoolExecutor(2)
    inside = []  # (wall, processor time) of each call

    def timed_job(job):
        def call(i):
            wall, cpu = time.perf_counter(), time.thread_time()
            job(i)
            inside.append((time.perf_counter() - wall, time.thread_time() - cpu))
        return call

    rows = {name: {"one": [], "two": [], "cpu1": [], "cpu2": [], "overlap": []} for name in jobs}
    for _ in range(rounds):
        for name, job in jobs.items():
            row, call = rows[name], timed_job(job)
            inside.clear()
            row["one"].append(timed(lambda: [call(i) for i in range(len(images))]))
            row["cpu1"].append(sum(c for _, c in inside))
            inside.clear()
            wall = timed(lambda: list(pool.map(call, range(len(images)))))
            row["two"].append(wall)
            row["cpu2"].append(sum(c for _, c in inside))
            # With the GIL held the calls would take turns (1.0); released,
            # both threads are inside the module at once (2.0), however loaded
            # the machine is.
            row["overlap"].append(sum(w for w, _ in inside) / wall)
    pool.shutdown()
    med = statistics.median
    print(f"\n8 images of 6 MP, method {method}, median of {rounds} interleaved rounds\n")
    print("| calls | 1 thread, ms | 2 threads, ms | x one thread | calls in flight at once | "
          "processor ms, 1 thread | processor ms, 2 threads | x one thread on 2 free processors |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, row in rows.items():
        a, b = med(row["one"]) * 1e3, med(row["two"]) * 1e3
        c1, c2 = med(row["cpu1"]) * 1e3, med(row["cpu2"]) * 1e3
        print(f"| {name} | {a:.0f} | {b:.0f} | {b / a:.3f} | {med(row['overlap']):.2f} | "
              f"{c1:.0f} | {c2:.0f} | {c2 / 2 / c1:.3f} |")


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


def stack_speed(method, rounds):
    stack = np.stack([photo(1000, 1000, seed) for seed in range(100)])
    out = np.empty_like(stack)
    loops, stacks = [], []
    for _ in range(rounds):
        loops.append(timed(lambda: [whitebalance.apply(im, method, out=o)
                                    for im, o in zip(stack, out)]))
        expected = out.copy()
        stacks.append(timed(lambda: whitebalance.apply(stack, method, out=out)))
        if not np.array_equal(out, expected):
            raise SystemExit("the stack differs from the loop of single calls")
    med = statistics.median
    a, b = med(loops), med(stacks)
    print(f"\n100 images of 1 MP (1000x1000 RGB), method {method}, median of {rounds} "
          "interleaved rounds, results equal\n")
    print("| run | ms | x the loop |\n|---|---:|---:|")
    print(f"| a loop of single calls, out= | {a * 1e3:.0f} | 1.000 |")
    print(f"| the stack (N, H, W, 3), out= | {b * 1e3:.0f} | {b / a:.3f} |")


def grouping_speed(method, files, rounds):
    from distributed import Client, LocalCluster

    root = Path(tempfile.mkdtemp(prefix="wb-dask-groups."))
    try:
        photos = root / "photos"
        photos.mkdir()
        for i in range(files):
            Image.fromarray(photo(48, 64, i)).save(photos / f"p{i:05d}.png")
        size = sum(p.stat().st_size for p in photos.iterdir())
        times = {"grouped": [], "file a task": []}
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            for _ in range(rounds):
                for name, task_seconds in (("grouped", whitebalance.dask.TASK_SECONDS),
                                           ("file a task", 0)):
                    shutil.rmtree(root / "out", ignore_errors=True)
                    times[name].append(timed(lambda: whitebalance.dask.process_files(
                        photos, method, client, out_dir=root / "out", progress=False,
                        task_seconds=task_seconds)))
        print(f"\n{files} PNG files of 64x48 ({size / files / 1024:.1f} KiB each), method "
              f"{method}, a running local cluster of 2 worker processes, best of {rounds} "
              "interleaved rounds\n")
        print("| tasks | s | ms per file |\n|---|---:|---:|")
        for name, t in times.items():
            print(f"| {name} | {min(t):.2f} | {min(t) / files * 1e3:.2f} |")
    finally:
        shutil.rmtree(root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wb-host", required=True)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--method", type=int, default=3)
    parser.add_argument("--apply-methods", default=None,
                        help="the methods to time apply with, e.g. 0,1,2,3,7 (default: --method)")
    parser.add_argument("--small-files", type=int, default=5000)
    parser.add_argument("--only", choices=["apply", "threads", "dask", "stack", "grouping"])
    args = parser.parse_args()
    print(f"module {whitebalance.module_path()}, {os.cpu_count()} processors, "
          f"load average {os.getloadavg()[0]:.2f} at the start")
    if args.only in (None, "apply"):
        for method in (args.apply_methods or str(args.method)).split(","):
            apply_speed(int(method), args.rounds)
    if args.only in (None, "threads"):
        thread_speed(args.method, args.rounds)
    if args.only in (None, "dask"):
        dask_speed(args.wb_host, args.method, args.files, max(1, args.rounds // 3))
    if args.only in (None, "stack"):
        stack_speed(args.method, args.rounds)
    if args.only in (None, "grouping"):
        grouping_speed(args.method, args.small_files, max(1, args.rounds // 3))
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
