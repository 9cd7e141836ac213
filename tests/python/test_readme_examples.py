"""The README's Python section, run as a reader runs it: its interactive
example as a doctest beside build/sample; list_tree.py over a tree; and
list_corpus.py on a LocalCluster of worker processes over TCP on the
loopback. Each script's lines are held against the native command's
listing of each file."""
import doctest
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, SOURCE, run_native


def python_section_blocks():
    readme = (SOURCE / "README.md").read_text()
    section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)


def block(first_line):
    found = [b for b in python_section_blocks() if b.startswith(first_line)]
    assert len(found) == 1, f"the README's Python section has no one block {first_line!r}"
    return found[0]


@pytest.fixture(scope="module")
def tree(tmp_path_factory, real_images):
    """A tree of images as the README's examples name them, a name that is
    not UTF-8, and 1,500 more links to the real images, in folders."""
    root = tmp_path_factory.mktemp("tree") / "images"
    sample = BUILD / "sample"
    for name, source in [("hello.exe", sample / "hello.exe"), ("lib/library.dll", sample / "library.dll"),
                         ("Program Files/hello copy.exe", sample / "hello.exe")]:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(source, root / name)
    (root / "broken").mkdir()
    (root / "broken" / "half.exe").write_bytes((sample / "hello.exe").read_bytes()[:1024])
    with open(os.path.join(os.fsencode(root), b"caf\xe9.exe"), "wb") as file:
        file.write((sample / "library.dll").read_bytes())
    for i in range(1500):
        folder = root / "corpus" / f"{i // 100:02}"
        folder.mkdir(parents=True, exist_ok=True)
        source = real_images[i % len(real_images)]
        os.link(source, folder / f"{i:04}-{source.name}")
    return root


def by_file(out):
    """file -> its modules in the order given, each file's lines together."""
    files = {}
    last = None
    for line in out.splitlines():
        name, module = line.split(b"\t", 1)
        assert name == last or name not in files, f"the lines of {name!r} are not together"
        files.setdefault(name, []).append(module)
        last = name
    return files


def native_listing(root):
    """What the command lists of every file under root, and which files it
    did not list to their end."""
    files, unfinished = {}, set()
    for directory, _, names in os.walk(os.fsencode(root)):
        for name in names:
            path = os.path.join(directory, name)
            out, status = run_native(path)
            if out:
                files[path] = out.splitlines()
            if status != 0:
                unfinished.add(os.fsdecode(path))
    return files, unfinished


def unfinished_of(err):
    return {line.rsplit(": ", 1)[0] for line in err.splitlines()}


def test_interactive_example(tmp_path, monkeypatch):
    (tmp_path / "build").mkdir()
    os.symlink(BUILD / "sample", tmp_path / "build" / "sample")
    text = next(b for b in python_section_blocks() if b.startswith(">>> "))
    test = doctest.DocTestParser().get_doctest(text, {}, "README", "README.md", 0)
    monkeypatch.chdir(tmp_path)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.summarize(verbose=False) == (0, len(test.examples))


def test_a_tree_in_one_process(tree, tmp_path):
    script = tmp_path / "list_tree.py"
    script.write_text(block("# list_tree.py"))
    run = subprocess.run([sys.executable, script, tree], capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    files, unfinished = native_listing(tree)
    assert by_file(run.stdout) == files
    assert unfinished_of(os.fsdecode(run.stderr)) == unfinished
    # Depth first, in name order: the README's lines.
    names = list(by_file(run.stdout))
    assert names[:3] == [os.path.join(os.fsencode(tree), n) for n in
                         (b"Program Files/hello copy.exe", b"caf\xe9.exe", b"corpus/00/0000-hello.exe")]


def test_a_corpus_on_a_local_cluster(tree, tmp_path):
    distributed = pytest.importorskip("distributed")
    script = tmp_path / "list_corpus.py"
    script.write_text(block("# list_corpus.py"))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", protocol="tcp", dashboard_address=None) as cluster:
        address = cluster.scheduler_address
        workers = list(cluster.scheduler_info["workers"])
        assert len(workers) == 2
        assert all(a.startswith("tcp://127.0.0.1:") for a in [address, *workers]), workers
        run = subprocess.run([sys.executable, script, address, tree], capture_output=True,
                             timeout=300)
    assert run.returncode == 0, run.stderr
    files, unfinished = native_listing(tree)
    assert by_file(run.stdout) == files
    assert unfinished_of(os.fsdecode(run.stderr)) == unfinished
