"""whitebalance.dask.process_files on a local cluster of two worker processes."""

import os
import shutil

import numpy as np
import pytest
from PIL import Image

import whitebalance
import whitebalance.dask as wbdask
from conftest import DATA

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        yield client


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


def test_thirty_files_one_damaged_equal_the_serial_run(client, tmp_path):
    names = make_photos(tmp_path / "photos", 30)
    damaged = tmp_path / "photos" / names[17]
    damaged.write_bytes(damaged.read_bytes()[:200])  # cut short
    seen = []
    records = wbdask.process_files(tmp_path / "photos", "modified-grey", client,
                                   progress=lambda done, total, r: seen.append((done, total)))
    assert [os.path.basename(r.source) for r in records] == sorted(names)
    assert sorted(seen) == [(i, 30) for i in range(1, 31)]

    serial = tmp_path / "serial"
    for record in records:
        if record.source == str(damaged):
            assert record.output is None and record.status == 1
            with pytest.raises(whitebalance.ProcessError) as raised:
                whitebalance.process_file(record.source, method=3, out_dir=serial)
            assert record.error == raised.value.message
            continue
        assert record.error is None and record.status == 0
        assert os.path.dirname(record.output) == str(tmp_path / "photos-modified-grey")
        done = whitebalance.process_file(record.source, method=3, out_dir=serial)
        assert open(done.output, "rb").read() == open(record.output, "rb").read(), record.source


def test_kept_outputs_and_refused_runs(client, tmp_path):
    names = make_photos(tmp_path / "in", 3)
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "photo01-0.png").write_bytes(b"mine")
    files = [tmp_path / "in" / n for n in names]
    records = wbdask.process_files(files, 0, client, dst="{name}-{n}.png", out_dir=tmp_path / "out",
                                   progress=False)
    assert [r.status for r in records] == [0, 4, 0]
    assert "already exists; kept" in records[1].error
    assert (tmp_path / "out" / "photo01-0.png").read_bytes() == b"mine"

    # Refused before any work, as wb_host refuses the run: one output for two inputs.
    with pytest.raises(whitebalance.RequestError):
        wbdask.process_files(files, 0, client, dst=str(tmp_path / "one.png"), progress=False)
    with pytest.raises(whitebalance.RequestError, match="unknown method"):
        wbdask.process_files(files, "nope", client, progress=False)
    assert sorted(os.listdir(tmp_path)) == ["in", "out"]


def test_a_local_cluster_of_its_own(tmp_path):
    make_photos(tmp_path / "photos", 2)
    records = wbdask.process_files(str(tmp_path / "photos"), 2, workers=1, progress=False)
    assert [r.status for r in records] == [0, 0]
