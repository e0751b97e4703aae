"""whitebalance.dask on a cluster of a scheduler and two workers, each a
process of its own started in another working folder than the client's (as
on a cluster of several machines), on 127.0.0.1 only."""

import io
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image

import whitebalance
import whitebalance.dask as wbdask
from conftest import DATA

distributed = pytest.importorskip("distributed")


def _start(command, folder, env, log):
    return subprocess.Popen([sys.executable, "-m", *command], cwd=folder, env=env,
                            stdout=log, stderr=subprocess.STDOUT)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    """A client of a scheduler and two one-thread workers started as
    separate processes in a folder of their own; a task that kills its
    worker fails at once (no retries on other workers)."""
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p),
               DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES="0")
    log = open(folder / "cluster.log", "wb")
    processes = [_start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                         "--no-dashboard", "--scheduler-file", str(scheduler_file)],
                        folder, env, log)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists():
            assert time.monotonic() < deadline, "the scheduler did not start"
            assert processes[0].poll() is None, (folder / "cluster.log").read_text()
            time.sleep(0.1)
        for name in ("w1", "w2"):
            processes.append(_start(["distributed.cli.dask_worker", "--scheduler-file",
                                     str(scheduler_file), "--nthreads", "1", "--host",
                                     "127.0.0.1", "--no-dashboard", "--name", name],
                                    folder, env, log))
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            yield client
    finally:
        for process in processes[::-1]:
            process.terminate()
        for process in processes[::-1]:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()


def make_photos(folder, count):
    """`count` different small pictures cut from the photograph, as PNG and JPEG."""
    folder.mkdir()
    coffee = np.asarray(Image.open(DATA / "coffee.png").convert("RGB"))
    names = []
    for i in range(count):
        y, x = (i * 37) % 200, (i * 53) % 300
        crop = Image.fromarray(np.ascontiguousarray(coffee[y:y + 160, x:x + 240]))
        name = f"photo{i:02d}.{'jpg' if i % 3 == 0 else 'png'}"
        crop.save(folder / name)
        names.append(name)
    return names


@pytest.mark.parametrize("task_seconds", [wbdask.TASK_SECONDS, 0], ids=["grouped", "file-a-task"])
def test_a_relative_folder_on_workers_elsewhere_is_wb_hosts_run(client, run_host, tmp_path,
                                                                 monkeypatch, task_seconds):
    """The workers run in another folder: the relative folder is resolved
    here. Every file is written as wb_host writes it, byte for byte; a
    damaged one fails with wb_host's words."""
    monkeypatch.setattr(wbdask, "TASKS_PER_THREAD", 0)  # grouped: the 12 in one task
    names = make_photos(tmp_path / "photos", 12)
    damaged = tmp_path / "photos" / names[7]
    damaged.write_bytes(damaged.read_bytes()[:200])  # cut short
    shutil.copytree(tmp_path / "photos", tmp_path / "host" / "photos")
    monkeypatch.chdir(tmp_path / "host")
    host = run_host("-m", "modified-grey", "photos", check=False)
    assert host.returncode == 1
    monkeypatch.chdir(tmp_path)

    seen = []
    records = wbdask.process_files("photos", "modified-grey", client, task_seconds=task_seconds,
                                   progress=lambda done, total, r: seen.append((done, total)))
    assert [os.path.basename(r.source) for r in records] == sorted(names)
    assert sorted(seen) == [(i, 12) for i in range(1, 13)]
    for record in records:
        assert os.path.isabs(record.source)
        name = os.path.basename(record.source)
        if record.source == str(damaged):
            assert record.output is None and record.status == 1
            assert f"wb_host: {record.error}" in host.stderr.replace("photos/", f"{tmp_path}/photos/")
            continue
        assert record.error is None and record.status == 0
        assert os.path.dirname(record.output) == str(tmp_path / "photos-modified-grey")
        theirs = tmp_path / "host" / "photos-modified-grey" / os.path.basename(record.output)
        assert open(record.output, "rb").read() == theirs.read_bytes(), name
    assert sorted(os.listdir(tmp_path / "photos-modified-grey")) == \
        sorted(os.listdir(tmp_path / "host" / "photos-modified-grey"))


@pytest.mark.parametrize("task_seconds", [wbdask.TASK_SECONDS, 0], ids=["grouped", "file-a-task"])
def test_a_failure_never_counts_as_a_success(client, tmp_path, monkeypatch, task_seconds):
    """A task that raises something other than the package's own error, and
    a worker that dies on a file: that file's record fails and names it.
    (Files queued on the worker that died may fail with it, by the cluster's
    rule for tasks on a dead worker: never as written.)"""
    # Grouped: the four small files in one task, which the worker dies on.
    monkeypatch.setattr(wbdask, "TASKS_PER_THREAD", 0)
    make_photos(tmp_path / "in", 4)
    names = ["a.png", "memory.png", "dies.png", "b.png"]
    for old, new in zip(sorted(os.listdir(tmp_path / "in")), names):
        os.rename(tmp_path / "in" / old, tmp_path / "in" / new)

    class Plant(distributed.WorkerPlugin):
        """On every worker, and on any worker that starts in place of one
        that died: process_file raises MemoryError on memory.png and ends the
        process on dies.png."""

        def setup(self, worker):
            import os as os_
            import whitebalance as wb
            real = getattr(wb, "_real_process_file", wb.process_file)

            def process_file(src, *args, **kwargs):
                if os_.path.basename(src) == "memory.png":
                    raise MemoryError("planted")
                if os_.path.basename(src) == "dies.png":
                    os_._exit(3)
                return real(src, *args, **kwargs)

            wb._real_process_file = real
            wb.process_file = process_file

        def teardown(self, worker):
            import whitebalance as wb
            wb.process_file = getattr(wb, "_real_process_file", wb.process_file)

    client.register_worker_plugin(Plant(), name="plant")
    try:
        # The file that raises alone first: no worker dies under it.
        memory = wbdask.process_files([tmp_path / "in" / "memory.png", tmp_path / "in" / "a.png"],
                                      3, client, out_dir=tmp_path / "out", progress=False,
                                      task_seconds=task_seconds)
        assert [r.status for r in memory] == [1, 0]
        assert memory[0].output is None
        assert memory[0].error == f"{tmp_path / 'in' / 'memory.png'}: MemoryError: planted"
        files = [tmp_path / "in" / n for n in names]
        records = wbdask.process_files(files, 3, client, out_dir=tmp_path / "out",
                                       overwrite=True, progress=False, task_seconds=task_seconds)
    finally:
        client.wait_for_workers(2, timeout=60)
        client.unregister_worker_plugin("plant")
    by_name = {os.path.basename(r.source): r for r in records}
    assert by_name["memory.png"].status == 1 and by_name["memory.png"].output is None
    assert by_name["dies.png"].status == 1 and by_name["dies.png"].output is None
    assert by_name["dies.png"].error.startswith(f"{tmp_path / 'in' / 'dies.png'}: ")
    assert "KilledWorker" in by_name["dies.png"].error
    for record in records:
        assert (record.status == 0) == (record.error is None) == (record.output is not None)
        if record.status == 0:
            assert os.path.exists(record.output)
        else:
            assert record.error.startswith(record.source)
    written = {os.path.basename(r.output) for r in [*memory, *records] if r.status == 0}
    assert sorted(os.listdir(tmp_path / "out")) == sorted(written)


def _set_version(version):
    import whitebalance as wb
    wb.__version__ = version


def _hide_package(hidden):
    import sys as sys_
    if hidden:
        sys_.modules["_whitebalance_hidden"] = sys_.modules["whitebalance"]
        sys_.modules["whitebalance"] = None
    else:
        sys_.modules["whitebalance"] = sys_.modules.pop("_whitebalance_hidden")


@pytest.mark.parametrize("change, undo, words", [
    ((_set_version, "0.9.0"), (_set_version, whitebalance.__version__),
     f"it has whitebalance 0.9.0, the client {whitebalance.__version__}"),
    ((_hide_package, True), (_hide_package, False), "cannot import whitebalance: ModuleNotFoundError"),
], ids=["another version", "no package"])
def test_a_worker_without_this_package_stops_the_run_before_any_work(client, tmp_path, change,
                                                                     undo, words):
    make_photos(tmp_path / "in", 2)
    worker = sorted(client.scheduler_info()["workers"])[1]
    client.run(change[0], change[1], workers=[worker])
    try:
        with pytest.raises(wbdask.WorkerMismatchError) as raised:
            wbdask.process_files(tmp_path / "in", 3, client, progress=False)
    finally:
        client.run(undo[0], undo[1], workers=[worker])
    name = client.scheduler_info()["workers"][worker]["name"]
    assert str(raised.value).startswith(f"worker {name} ({worker}): {words}")
    assert sorted(os.listdir(tmp_path)) == ["in"]


def test_kept_outputs_and_refused_runs(client, tmp_path):
    names = make_photos(tmp_path / "in", 3)
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "photo01-0.png").write_bytes(b"mine")
    files = [tmp_path / "in" / n for n in names]
    records = wbdask.process_files(files, whitebalance.methods()[0], client,
                                   dst="{name}-{n}.png", out_dir=tmp_path / "out", progress=False)
    assert [r.status for r in records] == [0, 4, 0]
    assert "already exists; kept" in records[1].error
    assert (tmp_path / "out" / "photo01-0.png").read_bytes() == b"mine"

    # Refused before any work, as wb_host refuses the run: one output for two inputs.
    with pytest.raises(whitebalance.RequestError):
        wbdask.process_files(files, 0, client, dst=str(tmp_path / "one.png"), progress=False)
    with pytest.raises(whitebalance.RequestError, match="unknown method"):
        wbdask.process_files(files, "nope", client, progress=False)
    assert sorted(os.listdir(tmp_path)) == ["in", "out"]


def test_records_as_files_finish_and_the_progress_shown(client, tmp_path, monkeypatch, capsys):
    make_photos(tmp_path / "in", 5)
    files = sorted(str(p) for p in (tmp_path / "in").iterdir())
    run = wbdask.process_files_as_completed(files, 2, client, out_dir=tmp_path / "out",
                                            task_seconds=0)
    assert not (tmp_path / "out").exists(), "nothing runs before the first record is asked for"
    first = next(run)
    assert first.status == 0 and os.path.exists(first.output)
    rest = list(run)
    assert sorted(r.source for r in [first, *rest]) == files
    assert capsys.readouterr().err == "", "no progress unless asked"

    # A terminal gets a bar redrawn in place; a log a line per file; False nothing.
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    for stream, overwrite, expected in [
        (Terminal(), False, "\r[" + "#" * 30 + "] 5/5 files, 5 failed\n"),
        (io.StringIO(), True, "[5/5] "),
        (None, True, ""),
    ]:
        if stream is not None:
            monkeypatch.setattr(sys, "stderr", stream)
        records = wbdask.process_files(files, 2, client, out_dir=tmp_path / "out",
                                       overwrite=overwrite, progress=stream is not None)
        monkeypatch.undo()
        text = stream.getvalue() if stream is not None else capsys.readouterr().err
        assert expected in text if expected else text == ""
        assert [r.status for r in records] == [0] * 5 if overwrite else [4] * 5


def test_an_empty_list_is_empty_at_once():
    # No cluster is made (client None would start one) and no phantom file.
    start = time.monotonic()
    assert wbdask.process_files([], 3) == []
    assert list(wbdask.process_files_as_completed([], "purple")) == []
    assert time.monotonic() - start < 1


# Costs in FILE_SECONDS + size / BYTES_PER_SECOND, with these constants.
@pytest.mark.parametrize("sizes, task_seconds, threads, groups", [
    ([10, 10, 10, 10, 10], 25, 0, [[0, 1], [2, 3], [4]]),
    ([30, 5, 5, 30], 25, 0, [[0], [1, 2], [3]]),    # a large file alone
    ([10, 10, 10], 0, 0, [[0], [1], [2]]),          # 0: a file a task
    ([10, 10, 10], 1000, 0, [[0, 1, 2]]),
    ([10] * 16, 1000, 2, [[0, 1], [2, 3], [4, 5], [6, 7], [8, 9], [10, 11], [12, 13],
                          [14, 15]]),                # 4 tasks a thread at least
])
def test_files_are_grouped_into_tasks_by_size(tmp_path, monkeypatch, sizes, task_seconds,
                                              threads, groups):
    monkeypatch.setattr(wbdask, "FILE_SECONDS", 1)
    monkeypatch.setattr(wbdask, "BYTES_PER_SECOND", 1)
    jobs = []
    for i, size in enumerate(sizes):
        (tmp_path / f"{i}.png").write_bytes(b"x" * (size - 1))
        jobs.append((i, str(tmp_path / f"{i}.png"), f"out{i}.png"))
    assert [[j[0] for j in g] for g in wbdask._groups(jobs, task_seconds, threads)] == groups


def test_a_dask_stack_chunked_by_image():
    da = pytest.importorskip("dask.array")
    rng = np.random.default_rng(3)
    stack = rng.integers(0, 256, (5, 20, 30, 3), np.uint8)
    stack[2] //= 3  # its own statistics, unlike the others'
    expected = np.stack([whitebalance.apply(im, 3) for im in stack])
    for chunks in [(1, -1, -1, -1), (2, -1, -1, -1)]:
        lazy = wbdask.apply(da.from_array(stack, chunks=chunks), "modified-grey")
        np.testing.assert_array_equal(lazy.compute(scheduler="threads"), expected)
    one = wbdask.apply(da.from_array(stack[2], chunks=-1), 3, order="bgr")
    np.testing.assert_array_equal(one.compute(scheduler="sync"),
                                  whitebalance.apply(stack[2], 3, order="BGR"))
    for array in [da.from_array(stack, chunks=(1, 10, -1, -1)),
                  da.from_array(stack[0], chunks=(-1, 15, -1))]:
        with pytest.raises(ValueError, match="chunked inside an image .* a method needs the "
                                             "statistics of the whole image"):
            wbdask.apply(array, 3)
    with pytest.raises(ValueError, match="unknown method"):
        wbdask.apply(da.from_array(stack, chunks=(1, -1, -1, -1)), "purple")


def test_a_local_cluster_of_its_own(tmp_path):
    make_photos(tmp_path / "photos", 2)
    records = wbdask.process_files(str(tmp_path / "photos"), 2, workers=1, progress=False)
    assert [r.status for r in records] == [0, 0]
