"""Databases of the size of an Arch Linux system's, for the real pacman.

A local database of about 1,200 installed packages (`local/NAME-VER-REL/`
with `desc` and `files`, and `ALPM_DB_VERSION`) and two sync databases
the size of core (~270 packages) and extra (~14,500), gzip tar files of
`NAME-VER-REL/desc` entries, written with tarfile: repo-add takes minutes
for 15,000 packages. The names are made up and none of them is a name the
benchmarks publish in their AUR, so pacman finds those nowhere.
"""

import base64
import io
import os
import random
import tarfile
from pathlib import Path

CORE_PACKAGES = 270
EXTRA_PACKAGES = 14500
INSTALLED_PACKAGES = 1200

PREFIXES = ["", "", "", "lib", "python-", "perl-", "haskell-", "ruby-", "ttf-", "xf86-", "gst-", "kde-", "qt6-",
            "rust-", "go-", "lua-", "nodejs-", "texlive-", "vim-", "gnome-"]
SYLLABLES = ["ar", "bo", "ca", "du", "el", "fi", "ga", "ho", "in", "ju", "ka", "lo", "mu", "ne", "ox", "pi", "qu",
             "ra", "su", "ti", "ul", "vo", "wa", "xe", "yu", "zo"]


class Package:
    def __init__(self, rng, name, repository, earlier):
        self.name = name
        self.repository = repository
        self.version = f"{rng.randint(0, 30)}.{rng.randint(0, 20)}.{rng.randint(0, 9)}-{rng.randint(1, 4)}"
        self.arch = "any" if rng.random() < 0.2 else "x86_64"
        self.csize = rng.randint(20_000, 40_000_000)
        self.isize = self.csize * rng.randint(2, 5)
        self.depends = []
        for target in rng.sample(earlier, min(len(earlier), rng.randint(0, 7))):
            self.depends.append(f"{target.name}>={target.version.split('-')[0]}" if rng.random() < 0.2 else
                                target.name)
        self.provides = [f"lib{name.replace('-', '')}.so=1-64"] if name.startswith("lib") else []
        if rng.random() < 0.05:
            self.provides.append(f"{name}-virtual")
        self.files = [f"usr/share/{name}/file{i}" for i in range(rng.randint(3, 150))]
        self.signature = base64.b64encode(rng.randbytes(566)).decode()
        self.sha256 = rng.randbytes(32).hex()
        self.as_dependency = bool(self.depends) and rng.random() < 0.7

    def filename(self):
        return f"{self.name}-{self.version}-{self.arch}.pkg.tar.zst"

    def fields(self):
        return [("NAME", [self.name]), ("BASE", [self.name]), ("VERSION", [self.version]),
                ("DESC", [f"The {self.name} package, as made up for the benchmarks"]),
                ("URL", [f"https://example.org/{self.name}"]), ("ARCH", [self.arch]),
                ("BUILDDATE", ["1700000000"]), ("PACKAGER", ["Bench Packager <bench@example.org>"]),
                ("LICENSE", ["GPL-3.0-or-later"]), ("DEPENDS", self.depends), ("PROVIDES", self.provides)]

    def sync_desc(self):
        fields = [("FILENAME", [self.filename()]), *self.fields()[:4], ("CSIZE", [str(self.csize)]),
                  ("ISIZE", [str(self.isize)]), ("SHA256SUM", [self.sha256]), ("PGPSIG", [self.signature]),
                  *self.fields()[4:]]
        return render(fields)

    def local_desc(self):
        return render([*self.fields()[:8], ("INSTALLDATE", ["1700100000"]), ("SIZE", [str(self.isize)]),
                       ("REASON", ["1"] if self.as_dependency else []),
                       ("VALIDATION", ["pgp"]), *self.fields()[8:]])


def render(fields):
    return "".join(f"%{key}%\n" + "".join(f"{value}\n" for value in values) + "\n" for key, values in fields if values)


def made_up_names(rng, count, taken):
    names = []
    while len(names) < count:
        name = rng.choice(PREFIXES) + "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
        if rng.random() < 0.3:
            name += str(rng.randint(2, 9))
        if name not in taken:
            taken.add(name)
            names.append(name)
    return names


def write_sync_db(path, packages):
    with tarfile.open(path, "w:gz") as db:
        for package in packages:
            data = package.sync_desc().encode()
            entry = tarfile.TarInfo(f"{package.name}-{package.version}/desc")
            entry.size = len(data)
            entry.mtime = 1700000000
            folder = tarfile.TarInfo(f"{package.name}-{package.version}")
            folder.type = tarfile.DIRTYPE
            folder.mode = 0o755
            db.addfile(folder)
            db.addfile(entry, io.BytesIO(data))


def write_local_entry(local, name, version, desc, files):
    entry = local / f"{name}-{version}"
    entry.mkdir()
    (entry / "desc").write_text(desc)
    (entry / "files").write_text("%FILES%\n" + "".join(f"{path}\n" for path in files) + "\n")


def make_databases(folder):
    """Writes pacman.conf, the sync databases and the local database under
    `folder`; returns the paths pacman is run with (config, root, dbpath)
    and the sync databases' packages."""
    rng = random.Random(44)
    folder = Path(folder)
    root, dbpath, repos = folder / "root", folder / "db", folder / "repos"
    for sub in (root, dbpath / "local", dbpath / "sync", repos, folder / "cache"):
        sub.mkdir(parents=True, exist_ok=True)
    taken = set()
    packages = []
    for repository, count in (("core", CORE_PACKAGES), ("extra", EXTRA_PACKAGES)):
        for name in made_up_names(rng, count, taken):
            packages.append(Package(rng, name, repository, packages[-2000:]))
    for repository in ("core", "extra"):
        write_sync_db(dbpath / "sync" / f"{repository}.db", [p for p in packages if p.repository == repository])
    # What is installed: all of core and the rest from extra, as on a
    # desktop system.
    installed = packages[:CORE_PACKAGES] + rng.sample(packages[CORE_PACKAGES:], INSTALLED_PACKAGES - CORE_PACKAGES)
    local = dbpath / "local"
    (local / "ALPM_DB_VERSION").write_text("9\n")
    for package in installed:
        write_local_entry(local, package.name, package.version, package.local_desc(), package.files)
    config = folder / "pacman.conf"
    config.write_text("[options]\n"
                      f"RootDir = {root}\n"
                      f"DBPath = {dbpath}/\n"
                      f"CacheDir = {folder / 'cache'}/\n"
                      f"LogFile = {folder / 'pacman.log'}\n"
                      "Architecture = x86_64\n"
                      "SigLevel = Never\n"
                      "LocalFileSigLevel = Never\n\n" +
                      "".join(f"[{repository}]\nServer = file://{repos}\n\n" for repository in ("core", "extra")))
    return config, root, dbpath, packages


def sizes(dbpath):
    """The databases' sizes, for the report."""
    local = sum(f.stat().st_size for f in (Path(dbpath) / "local").rglob("*") if f.is_file())
    return {"core": os.path.getsize(Path(dbpath) / "sync" / "core.db"),
            "extra": os.path.getsize(Path(dbpath) / "sync" / "extra.db"), "local": local}
