"""Photo collections and image stacks on a Dask cluster.

:func:`process_files` names and checks every output first, as ``wb_host``
does for a run over the same files (no output may be an input, no two inputs
may share one, an existing output is kept unless ``overwrite``), then runs
:func:`whitebalance.process_file` on the cluster's workers, several small
files to a task. A file that fails does not stop the others; each gets a
:class:`FileRecord`. :func:`process_files_as_completed` is the same run as a
generator that yields each record as its file finishes.

Every path is made absolute on the client before anything is sent, and the
workers are asked once, before any work, whether they import this version of
``whitebalance``: on a cluster of several machines every worker needs the
package installed and the files under the same paths (shared storage).

:func:`apply` corrects a Dask array of a stack of images, ``(N, H, W, C)``,
block by block.
"""

from __future__ import annotations

import importlib
import os
import sys
import uuid
from typing import (TYPE_CHECKING, Any, Callable, Iterable, Iterator, NamedTuple, Optional,
                    Sequence, Union)

import whitebalance
from whitebalance import _whitebalance

if TYPE_CHECKING:
    from distributed import Client

__all__ = ["FileRecord", "process_files", "process_files_as_completed", "apply",
           "WorkerMismatchError"]

PathLike = Union[str, "os.PathLike[str]"]
Progress = Union[bool, Callable[[int, int, "FileRecord"], None]]

# wb_host's statuses for a file that failed and for a refused request, as the
# library gives them.
_FAILED, _REFUSED = _whitebalance.exit_statuses()

# Files are grouped into tasks of about TASK_SECONDS of work each, so that
# the scheduler's cost per task (about a millisecond) stays small beside the
# work, a file's work estimated from its size: FILE_SECONDS for opening,
# naming and renaming it, plus its bytes at BYTES_PER_SECOND (the pipeline
# reads, corrects and writes some 16 MB of compressed photographs a second on
# one core). A file larger than that is a task alone; and there are at least
# TASKS_PER_THREAD tasks per worker thread where the files allow, so that the
# workers share the run evenly.
TASK_SECONDS = 1.0
FILE_SECONDS = 0.003
BYTES_PER_SECOND = 16e6
TASKS_PER_THREAD = 4


class FileRecord(NamedTuple):
    """What became of one input file."""

    source: str
    """The input file, as an absolute path."""
    output: Optional[str]
    """The file written, as an absolute path; None when none was."""
    error: Optional[str]
    """None when written, else why not, in wb_host's words."""
    status: int
    """wb_host's status for this file alone: 0 written, 1 failed, 4 kept."""
    notes: tuple[str, ...] = ()
    """Remarks that did not stop the work (see ProcessedFile.notes)."""


class WorkerMismatchError(RuntimeError):
    """A worker of the cluster cannot import ``whitebalance``, or imports
    another version of it than the client: nothing was sent to it."""


# One task's file: (index in the run, source, output).
_Job = tuple[int, str, str]


def _process_one(source: str, output: str, method: str, overwrite: bool,
                 quality: int) -> FileRecord:
    """One file: its planned output, written by process_file."""
    folder, name = os.path.split(output)
    try:
        # The output's folder as -d, so that it is made when missing (the
        # folder beside an input folder), as wb_host makes it.
        done = whitebalance.process_file(source, name, method, overwrite=overwrite,
                                         quality=quality, out_dir=folder or None, jobs=1)
    except whitebalance.ProcessError as e:
        return FileRecord(source, None, e.message, e.status)
    except Exception as e:  # anything else a worker meets: out of memory, say
        return FileRecord(source, None, f"{source}: {type(e).__name__}: {e}", _FAILED)
    return FileRecord(source, done.output, None, 0, tuple(done.notes))


def _process_group(jobs: Sequence[_Job], method: str, overwrite: bool,
                   quality: int) -> list[tuple[int, FileRecord]]:
    """One task: a group of files, one record each."""
    return [(index, _process_one(source, output, method, overwrite, quality))
            for index, source, output in jobs]


def _paths(paths_or_folder: Union[PathLike, Iterable[PathLike]]) -> list[str]:
    if isinstance(paths_or_folder, (str, os.PathLike)):
        return [os.fspath(paths_or_folder)]
    paths = [os.fspath(p) for p in paths_or_folder]
    for p in paths:
        if not isinstance(p, str):
            raise TypeError(f"paths must be str or os.PathLike of str, not {type(p).__name__}")
    return paths


def _groups(jobs: list[_Job], task_seconds: float, threads: int) -> list[list[_Job]]:
    """The files in tasks of about `task_seconds` of work each, in order, and
    at least TASKS_PER_THREAD tasks for each of `threads` (0: not known)
    where there are files enough; `task_seconds` 0: a file a task."""
    costs = []
    for job in jobs:
        try:
            size = os.path.getsize(job[1])
        except OSError:
            size = 0  # the task says why it cannot be read
        costs.append(FILE_SECONDS + size / BYTES_PER_SECOND)
    limit = task_seconds
    if threads > 0 and TASKS_PER_THREAD > 0:
        limit = min(limit, sum(costs) / (TASKS_PER_THREAD * threads))
    groups: list[list[_Job]] = []
    work = 0.0
    for job, cost in zip(jobs, costs):
        if not groups or task_seconds <= 0 or work + cost > limit:
            groups.append([])
            work = 0.0
        groups[-1].append(job)
        work += cost
    return groups


def _worker_version() -> str:
    """What a worker imports as `whitebalance`: its version, or why not."""
    try:
        import whitebalance as imported
    except Exception as e:  # an ImportError, or the module failing to load
        return f"cannot import whitebalance: {type(e).__name__}: {e}"
    return str(getattr(imported, "__version__", "unknown"))


def check_workers(client: "Client") -> None:
    """Raises :class:`WorkerMismatchError` naming the first worker that
    cannot import ``whitebalance`` or imports another version than this one."""
    # The probe is sent by value: a worker without the package could not
    # unpickle a function of it.
    probe = _by_value(_worker_version)
    cluster: Any = client  # distributed carries no type hints
    answers = cluster.run(probe, on_error="return")
    names = {address: info.get("name", address)
             for address, info in cluster.scheduler_info()["workers"].items()}
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            answer = f"{type(answer).__name__}: {answer}"
        if answer != whitebalance.__version__:
            why = (answer if answer.startswith("cannot import")
                   else f"it has whitebalance {answer}, the client {whitebalance.__version__}")
            raise WorkerMismatchError(
                f"worker {names.get(worker, worker)} ({worker}): {why}; install this version of whitebalance on every "
                "worker (nothing was sent)")


def _by_value(function: Callable[[], str]) -> Callable[[], str]:
    import types

    # A copy of the function that belongs to no module, which the cluster's
    # pickler sends whole instead of by name.
    copy = types.FunctionType(function.__code__, {"__builtins__": __builtins__},
                              function.__name__)
    copy.__module__ = "__main__"
    return copy


def process_files(paths_or_folder: Union[PathLike, Iterable[PathLike]],
                  method: whitebalance.MethodSpec, client: Optional["Client"] = None, *,
                  dst: Optional[str] = None, out_dir: Optional[PathLike] = None,
                  overwrite: bool = False, quality: int = 92, workers: Optional[int] = None,
                  progress: Progress = True, task_seconds: float = TASK_SECONDS
                  ) -> list[FileRecord]:
    """White-balance many image files on a Dask cluster.

    Parameters
    ----------
    paths_or_folder:
        A file or a folder, or a list of them. A folder stands for the image
        files in it, as for ``wb_host`` (folders inside it are not walked), and
        its outputs go by default to a folder beside it named
        ``FOLDER-METHOD``. Relative paths are taken from the client's working
        folder and sent to the workers as absolute paths.
    method:
        A number, short name or label, as for :func:`whitebalance.apply`.
    client:
        A ``dask.distributed.Client``. None: a local cluster of ``workers``
        worker processes (default one per processor), one thread each, made
        for this call and closed after it.
    dst, out_dir, overwrite, quality:
        As ``-o``, ``-d``, ``-y`` and ``-q`` of ``wb_host``: ``dst`` is an
        output name pattern such as ``"{name}-{method}.jpg"``.
    progress:
        True shows a progress bar: Dask's own in a notebook, a bar on
        standard error in a terminal, a line per finished file otherwise.
        False shows nothing; a callable is called as
        ``progress(done, total, record)`` instead.
    task_seconds:
        About how long one task's work should take: files are grouped into
        tasks by their sizes (see TASK_SECONDS); 0 makes each file a task of
        its own.

    Returns
    -------
    list of FileRecord
        One per input file, in the order the files were named (a folder's
        sorted by name): source, output or error. An empty list of paths
        gives an empty list at once.

    Raises
    ------
    whitebalance.RequestError
        Where ``wb_host`` would refuse the whole run before any work: an
        unknown method, a bad pattern, two inputs with one output, an output
        that would be an input, a folder without image files.
    WorkerMismatchError
        A worker cannot import ``whitebalance`` or has another version.
    """
    run = _Run(paths_or_folder, method, dst, out_dir, overwrite, quality)
    records: list[Optional[FileRecord]] = [None] * run.total
    for index, record in run.records(client, workers, progress, task_seconds):
        records[index] = record
    return [r for r in records if r is not None]


def process_files_as_completed(paths_or_folder: Union[PathLike, Iterable[PathLike]],
                               method: whitebalance.MethodSpec,
                               client: Optional["Client"] = None, *, dst: Optional[str] = None,
                               out_dir: Optional[PathLike] = None, overwrite: bool = False,
                               quality: int = 92, workers: Optional[int] = None,
                               progress: Progress = False, task_seconds: float = TASK_SECONDS
                               ) -> Iterator[FileRecord]:
    """:func:`process_files` as a generator: the run is checked (and
    refused, raising) at the first ``next``, then each file's record is
    yielded as soon as its task finishes, in the order they finish. Closing
    the generator early cancels the files not yet started. No progress is
    shown unless asked for."""
    run = _Run(paths_or_folder, method, dst, out_dir, overwrite, quality)
    for _, record in run.records(client, workers, progress, task_seconds):
        yield record


class _Run:
    """One run: its plan, made on the client with every path absolute."""

    def __init__(self, paths_or_folder: Union[PathLike, Iterable[PathLike]],
                 method: whitebalance.MethodSpec, dst: Optional[str],
                 out_dir: Optional[PathLike], overwrite: bool, quality: int):
        paths = _paths(paths_or_folder)
        self.total = 0
        self.plan: list[tuple[str, str, str, int, str]] = []
        self.method = ""
        self.overwrite = bool(overwrite)
        self.quality = whitebalance._number(quality, "quality")
        if not paths:  # a pattern that matched nothing: nothing to do
            return
        if method is None:
            raise ValueError("process_files needs a method")
        if isinstance(method, whitebalance.Method):
            method = method.number
        pattern = "" if dst is None else whitebalance._path_text(dst, "dst")
        folder = "" if out_dir is None else whitebalance._path_text(out_dir, "out_dir")
        refusal, self.method, plan = _whitebalance.plan_files(
            paths, method, pattern, folder, self.overwrite, self.quality)
        if refusal:
            raise whitebalance.RequestError(refusal.rstrip("\n"), _REFUSED, ", ".join(paths),
                                            None)
        # The plan is made here, where the relative paths mean what the
        # user meant; the workers get them absolute.
        self.plan = [(os.path.abspath(source), os.path.abspath(output) if output else output,
                      state, status, why) for source, output, state, status, why in plan]
        self.total = len(self.plan)

    def records(self, client: Optional["Client"], workers: Optional[int], progress: Progress,
                task_seconds: float) -> Iterator[tuple[int, FileRecord]]:
        show = _progress_display(progress, self.total)
        todo: list[_Job] = []
        for index, (source, output, state, status, why) in enumerate(self.plan):
            if state in ("kept", "blocked"):
                record = FileRecord(source, None, why, status)
                show.done(record)
                yield index, record
            else:
                todo.append((index, source, output))
        if todo:
            for index, record in self._run_tasks(todo, client, workers, show, task_seconds):
                show.done(record)
                yield index, record
        show.close()

    def _run_tasks(self, todo: list[_Job], client: Optional["Client"], workers: Optional[int],
                   show: "_Display", task_seconds: float) -> Iterator[tuple[int, FileRecord]]:
        dist: Any = importlib.import_module("distributed")  # it carries no type hints

        own = None
        cluster: Any = client
        if cluster is None:
            own = dist.LocalCluster(n_workers=workers or os.cpu_count() or 1,
                                    threads_per_worker=1, processes=True, dashboard_address=":0")
            cluster = dist.Client(own)
        futures: dict[Any, list[_Job]] = {}
        try:
            check_workers(cluster)
            run = uuid.uuid4().hex  # task keys of this call's own
            threads = sum(cluster.nthreads().values())
            for number, group in enumerate(_groups(todo, task_seconds, threads)):
                future = cluster.submit(_process_group, group, self.method, self.overwrite,
                                       self.quality, pure=False, key=f"whitebalance-{run}-{number}")
                futures[future] = group
            show.watch(list(futures))
            finished = dist.as_completed(futures)
            for future in finished:
                group = futures.pop(future)
                if future.status == "finished":
                    yield from future.result()
                elif len(group) > 1:
                    # The worker died on the group (after the cluster's
                    # retries): each file again on its own, so that only
                    # the file it dies on fails.
                    for index, source, output in group:
                        single = cluster.submit(_process_group, [(index, source, output)],
                                               self.method, self.overwrite, self.quality,
                                               pure=False, key=f"whitebalance-{run}-f{index}")
                        futures[single] = [(index, source, output)]
                        finished.add(single)
                else:
                    (index, source, _), = group
                    yield index, FileRecord(source, None, f"{source}: {future.exception()!r}",
                                            _FAILED)
                future.release()
        finally:
            for future in futures:
                future.cancel()
            if own is not None:
                cluster.close()
                own.close()


class _Display:
    """How a run shows its progress: nothing, by default."""

    def __init__(self, total: int):
        self.total = total
        self.count = 0

    def watch(self, futures: list[Any]) -> None:
        pass

    def done(self, record: FileRecord) -> None:
        self.count += 1

    def close(self) -> None:
        pass


class _Callback(_Display):
    def __init__(self, total: int, report: Callable[[int, int, FileRecord], None]):
        super().__init__(total)
        self.report = report

    def done(self, record: FileRecord) -> None:
        super().done(record)
        self.report(self.count, self.total, record)


class _Lines(_Display):
    """A line per file on standard error, where it is not a terminal (a log)."""

    def done(self, record: FileRecord) -> None:
        super().done(record)
        line = (f"{record.source} -> {record.output}" if record.error is None
                else f"error: {record.error}")
        print(f"[{self.count}/{self.total}] {line}", file=sys.stderr, flush=True)


class _Bar(_Display):
    """A bar on standard error, a terminal, redrawn in place; errors above it."""

    WIDTH = 30

    def __init__(self, total: int):
        super().__init__(total)
        self.failed = 0

    def done(self, record: FileRecord) -> None:
        super().done(record)
        if record.error is not None:
            self.failed += 1
            sys.stderr.write(f"\r\x1b[Kerror: {record.error}\n")
        filled = self.WIDTH * self.count // max(self.total, 1)
        failed = f", {self.failed} failed" if self.failed else ""
        sys.stderr.write(f"\r[{'#' * filled}{' ' * (self.WIDTH - filled)}] "
                         f"{self.count}/{self.total} files{failed}")
        sys.stderr.flush()

    def close(self) -> None:
        sys.stderr.write("\n")
        sys.stderr.flush()


class _Notebook(_Display):
    """Dask's own progress widget, in a notebook."""

    def watch(self, futures: list[Any]) -> None:
        dist: Any = importlib.import_module("distributed")
        dist.progress(futures, notebook=True)


def _in_notebook() -> bool:
    """In a notebook (a Jupyter kernel) that can show Dask's widget."""
    try:
        utils: Any = importlib.import_module("distributed.utils")
        importlib.import_module("ipywidgets")
    except ImportError:
        return False
    return bool(utils.is_kernel())


def _progress_display(progress: Progress, total: int) -> _Display:
    if callable(progress):
        return _Callback(total, progress)
    if not progress or total == 0:
        return _Display(total)
    if _in_notebook():
        return _Notebook(total)
    return _Bar(total) if sys.stderr.isatty() else _Lines(total)


def apply(images: Any, method: Union[whitebalance.MethodSpec, whitebalance.Method], *,
          order: whitebalance.Order = "RGB") -> Any:
    """:func:`whitebalance.apply` over a Dask array of one image ``(H, W,
    C)`` or a stack ``(N, H, W, C)``, block by block; returns a Dask array
    of the same shape and chunks.

    A method takes its statistics from the whole image, so each block must
    hold whole images: a stack may be chunked along its first axis only, a
    single image not at all (``images.rechunk({1: -1, 2: -1, 3: -1})``
    makes such chunks). Anything else is refused with a ValueError."""
    import numpy as np

    if images.ndim not in (3, 4):
        raise ValueError(f"images has shape {images.shape}; it must be (height, width, 3 or 4) "
                         "or a stack (count, height, width, 3 or 4)")
    inner = images.chunks[images.ndim - 3:]
    if any(len(c) > 1 for c in inner):
        whole = ("{1: -1, 2: -1, 3: -1}" if images.ndim == 4 else "-1")
        raise ValueError(
            f"images is chunked inside an image (chunks {images.chunks}); a method needs the "
            "statistics of the whole image, so every block must hold whole images: chunk a "
            f"stack along its first axis only (images.rechunk({whole}))")
    whitebalance._check_method(method)
    return images.map_blocks(whitebalance.apply, method, order=order, dtype=np.uint8)
