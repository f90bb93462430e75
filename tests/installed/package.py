"""The Debian binary package that debian/ builds, from an export of the work tree as it is
now (tracked and new, not ignored files, so uncommitted changes are tested too), built
without its tests (the suites that need them run elsewhere)."""

import glob
import io
import os
import shutil
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vm", "harness"))
from vm_common import REPO, VmError  # noqa: E402

JOBS = 4


def _tree_files():
    listed = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, stdout=subprocess.PIPE).stdout
    return [name for name in listed.decode().split("\0")
            if name and os.path.lexists(os.path.join(REPO, name))]


def build_deb(work):
    """Builds the package in `work`; returns the path of kestrune_*.deb."""
    tree = os.path.join(work, "source", "kestrune")
    os.makedirs(tree)
    with tarfile.open(os.path.join(work, "tree.tar"), "w") as tar:
        for name in _tree_files():
            tar.add(os.path.join(REPO, name), arcname=name, recursive=False)
    with tarfile.open(os.path.join(work, "tree.tar")) as tar:
        tar.extractall(tree)
    os.remove(os.path.join(work, "tree.tar"))
    env = dict(os.environ, DEB_BUILD_OPTIONS=f"nocheck parallel={JOBS}")
    log_path = os.path.join(work, "package-build.log")
    with open(log_path, "w") as out:
        built = subprocess.run(["dpkg-buildpackage", "-b", "-us", "-uc"], cwd=tree, env=env,
                               stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               timeout=900)
    if built.returncode != 0:
        with open(log_path, errors="replace") as f:
            tail = "".join(f.readlines()[-30:])
        raise VmError(f"dpkg-buildpackage failed (log: {log_path}):\n{tail}")
    debs = glob.glob(os.path.join(work, "source", "kestrune_*.deb"))
    if len(debs) != 1:
        raise VmError(f"dpkg-buildpackage wrote {debs}, not one kestrune_*.deb")
    shutil.rmtree(tree, ignore_errors=True)
    return debs[0]


def package_files(deb):
    """The paths the package installs (no folders), from the .deb itself."""
    listed = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                            stdout=subprocess.PIPE).stdout
    with tarfile.open(fileobj=io.BytesIO(listed)) as tar:
        return sorted("/" + m.name.lstrip("./") for m in tar.getmembers() if not m.isdir())


def conffiles(deb):
    text = subprocess.run(["dpkg-deb", "-I", deb, "conffiles"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    return [line.split()[-1] for line in text.splitlines() if line.strip()]


def main():
    """package.py FOLDER: builds the package into FOLDER (emptied first) and copies it to
    FOLDER/kestrune.deb, for the suites' --deb."""
    folder = os.path.abspath(sys.argv[1])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(build_deb(folder), os.path.join(folder, "kestrune.deb"))
    shutil.rmtree(os.path.join(folder, "source"), ignore_errors=True)
    print(os.path.join(folder, "kestrune.deb"))


if __name__ == "__main__":
    main()
