"""Photo collections on a Dask cluster: :func:`process_files`.

Every output is named and checked first, as ``wb_host`` does for a run over
the same files (no output may be an input, no two inputs may share one, an
existing output is kept unless ``overwrite``), then each file is one task,
:func:`whitebalance.process_file`, on the cluster's workers. A file that
fails does not stop the others; each gets a :class:`FileRecord`.

Every worker needs the package ``whitebalance`` (with the plug-in module it
loads) importable by the same Python version, and must see the input and
output paths under the same names: a shared file system on a cluster of
several machines.
"""

from __future__ import annotations

import os
import sys
import uuid
from typing import Callable, Iterable, NamedTuple, Optional, Union

import whitebalance
from whitebalance import _whitebalance

__all__ = ["FileRecord", "process_files"]

PathLike = Union[str, "os.PathLike[str]"]

# wb_host's statuses for a file that failed and for a refused request, as the
# library gives them.
_FAILED, _REFUSED = _whitebalance.exit_statuses()


class FileRecord(NamedTuple):
    """What became of one input file."""

    source: str
    """The input file."""
    output: Optional[str]
    """The file written; None when none was."""
    error: Optional[str]
    """None when written, else why not, in wb_host's words."""
    status: int
    """wb_host's status for this file alone: 0 written, 1 failed, 4 kept."""
    notes: tuple[str, ...] = ()
    """Remarks that did not stop the work (see ProcessedFile.notes)."""


def _process_one(source: str, output: str, method: str, overwrite: bool, quality: int,
                 tile: int) -> FileRecord:
    """One task: the planned output of one file, written by process_file."""
    folder, name = os.path.split(output)
    try:
        # The output's folder as -d, so that it is made when missing (the
        # folder beside an input folder), as wb_host makes it.
        done = whitebalance.process_file(source, name, method, overwrite=overwrite,
                                         quality=quality, out_dir=folder or None,
                                         tile=tile or None, jobs=1)
    except whitebalance.ProcessError as e:
        return FileRecord(source, None, e.message, e.status)
    except Exception as e:  # anything else a worker meets: out of memory, say
        return FileRecord(source, None, f"{source}: {type(e).__name__}: {e}", _FAILED)
    return FileRecord(source, done.output, None, 0, tuple(done.notes))


def _paths(paths_or_folder: Union[PathLike, Iterable[PathLike]]) -> list[str]:
    if isinstance(paths_or_folder, (str, os.PathLike)):
        return [os.fspath(paths_or_folder)]
    paths = [os.fspath(p) for p in paths_or_folder]
    for p in paths:
        if not isinstance(p, str):
            raise TypeError(f"paths must be str or os.PathLike of str, not {type(p).__name__}")
    return paths


def _print_progress(done: int, total: int, record: FileRecord) -> None:
    line = (f"{record.source} -> {record.output}" if record.error is None
            else f"error: {record.error}")
    print(f"[{done}/{total}] {line}", file=sys.stderr, flush=True)


def process_files(paths_or_folder: Union[PathLike, Iterable[PathLike]],
                  method: whitebalance.MethodSpec, client=None, *,
                  dst: Optional[str] = None, out_dir: Optional[PathLike] = None,
                  overwrite: bool = False, quality: int = 92, workers: Optional[int] = None,
                  progress: Union[bool, Callable[[int, int, FileRecord], None]] = True
                  ) -> list[FileRecord]:
    """White-balance many image files on a Dask cluster, one task per file.

    Parameters
    ----------
    paths_or_folder:
        A file or a folder, or a list of them. A folder stands for the image
        files in it, as for ``wb_host`` (folders inside it are not walked), and
        its outputs go by default to a folder beside it named
        ``FOLDER-METHOD``.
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
        True prints a line per finished file to standard error as
        ``[done/total] SOURCE -> OUTPUT``; False prints nothing; a callable is
        called as ``progress(done, total, record)`` instead.

    Returns
    -------
    list of FileRecord
        One per input file, in the order the files were named (a folder's
        sorted by name): source, output or error.

    Raises
    ------
    whitebalance.RequestError
        Where ``wb_host`` would refuse the whole run before any work: an
        unknown method, a bad pattern, two inputs with one output, an output
        that would be an input, a folder without image files.
    """
    paths = _paths(paths_or_folder)
    if method is None:
        raise ValueError("process_files needs a method")
    quality = whitebalance._number(quality, "quality")
    pattern = "" if dst is None else whitebalance._path_text(dst, "dst")
    folder = "" if out_dir is None else whitebalance._path_text(out_dir, "out_dir")
    refusal, method_text, plan = _whitebalance.plan_files(paths, method, pattern, folder, bool(overwrite),
                                             quality)
    if refusal:
        raise whitebalance.RequestError(refusal.rstrip("\n"), _REFUSED, ", ".join(paths), None)

    report = _print_progress if progress is True else (progress or None)
    records: list[Optional[FileRecord]] = [None] * len(plan)
    done = 0

    def finish(index: int, record: FileRecord) -> None:
        nonlocal done
        records[index] = record
        done += 1
        if report:
            report(done, len(plan), record)

    todo = []
    for index, (source, output, state, status, why) in enumerate(plan):
        if state in ("kept", "blocked"):
            finish(index, FileRecord(source, None, why, status))
        else:
            todo.append((index, source, output))
    if todo:
        _run_tasks(todo, method_text, bool(overwrite), quality, client, workers, finish)
    return records  # type: ignore[return-value]


def _run_tasks(todo, method_text, overwrite, quality, client, workers, finish) -> None:
    from distributed import Client, LocalCluster, as_completed

    own = None
    if client is None:
        own = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                           processes=True, dashboard_address=":0")
        client = Client(own)
    try:
        futures = {}
        run = uuid.uuid4().hex  # task keys of this call's own
        for index, source, output in todo:
            future = client.submit(_process_one, source, output, method_text, overwrite, quality,
                                   0, pure=False, key=f"whitebalance-{run}-{index}")
            futures[future] = (index, source)
        for future in as_completed(futures):
            index, source = futures[future]
            if future.status == "finished":
                finish(index, future.result())
            else:  # the worker died on it (the cluster gave up after its retries)
                finish(index, FileRecord(source, None, f"{source}: {future.exception()!r}",
                                         _FAILED))
            future.release()
    finally:
        if own is not None:
            client.close()
            own.close()
