"""Benchmarks of zek against the plain tools doing the same work.

  bench.py query  ZEK   zek -Q over 2,000 tracked packages vs cat of their PKGBUILDs
  bench.py search ZEK   zek -S on a 300-commit package vs git clone + rm, on the local HTTPS AUR
  bench.py update ZEK   zek -U over 50 up-to-date clones vs a loop of git fetch, same AUR
  bench.py far    ZEK   the same over 100 clones with the AUR 100 ms away, and zek -S of
                        8 names vs 8 git clones, same distance
  bench.py memory ZEK   zek's peak memory for zek -U over 50 and over 500 clones
  bench.py changes ZEK  zek -U over 50 clones of 2,000 commits, each with 3 new commits
                        waiting (what changed is told; answered no) vs the same with none
  bench.py install ZEK  zek -I of a package with 24 AUR dependencies on 3 levels (1, 4, 20) vs
                        the peers' way (an index request a level with curl, the clones 20 at a
                        time, the same builds) and vs the same 25 git clones one after another,
                        and zek -I of 8 names vs 8 git clones, every request held 100 ms;
                        makepkg and pacman are stand-ins, each pacman costing 25 ms (as a
                        real one reading the databases does), and zek's pacman processes
                        are counted; then the tree again over the real pacman, with
                        databases of a real system's size (bench/pacman_dbs.py), after
                        the cost of each kind of pacman call it makes
  bench.py devel  ZEK   ZEK_DEVEL=on zek -U over 50 clones, each built from a moving upstream
                        repository of its own, all up to date, every request held 100 ms, vs
                        zek -U with devel off and vs a loop of git ls-remote over the 50
                        upstream addresses; makepkg is a stand-in
  bench.py mirror ZEK   zek -U over 50 up-to-date clones through the AUR's git mirror
                        (145,000 branches; the AUR refuses connections) vs one git
                        fetch of the same 50 branches, and vs zek -U with the AUR up
  bench.py box    ZEK   zek -I of a trivial package with the real makepkg and pacman (a pacman
                        root of its own), built in the box (the default) vs ZEK_SANDBOX=off
  scan                  the recipe check alone over the shared collection's recipes;
                        zek -U of 50 clones with 3 new commits each, ZEK_SCAN on vs off

The two commands of a pair run alternately; the report gives the medians of
wall and CPU time (user + system, children included), their ratio, and
zek's peak resident memory. Under root, both sides run as an unprivileged
user, as zek refuses the superuser.
"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from zektest.aur_server import (UPSTREAM_URL, AurServer, MirrorServer, aur_base_url, aur_mirror_url, git,
                                make_certificate)
from zektest.pacman_sandbox import PacmanRoot, package_recipe, srcinfo
from zektest.unprivileged import as_test_user, give_to_test_user, work_folder

from pacman_dbs import CORE_PACKAGES, EXTRA_PACKAGES, INSTALLED_PACKAGES, make_databases, sizes

AUR_BASE_URL = aur_base_url()
AUR_MIRROR_URL = aur_mirror_url()


class Bench:
    def __init__(self, zek_binary, outside_tmp=False):
        """`outside_tmp`: in a folder that a build's box leaves in view."""
        if outside_tmp:
            self.folder = work_folder("zek-bench-")
        else:
            self.folder = Path(tempfile.mkdtemp(prefix="zek-bench-"))
            os.chmod(self.folder, 0o755)
        self.home = self.folder / "home"
        self.bin = self.folder / "bin"
        self.home.mkdir()
        self.bin.mkdir()
        self.zek = self.folder / "zek"
        self.zek_source = zek_binary
        shutil.copy(zek_binary, self.zek)
        self.cache = self.home / ".cache" / "zek"
        self.cache.mkdir(parents=True)
        # The stand-ins live in this folder, under /tmp, which a build's box
        # empties; what the box costs is the box benchmark's to measure.
        self.env = {"HOME": str(self.home), "PATH": f"{self.bin}:/usr/bin:/bin", "LC_ALL": "C",
                    "ZEK_SANDBOX": "off"}
        self.server = None

    def start_aur(self):
        cert, key = self.certificate = make_certificate(self.folder)
        self.server = AurServer(cert, key)
        self.env["SSL_CERT_FILE"] = self.env["GIT_SSL_CAINFO"] = str(cert)
        (self.home / ".gitconfig").write_text(
            f'[url "{self.server.url}"]\n\tinsteadOf = {AUR_BASE_URL}\n'
            "[safe]\n\tdirectory = *\n")

    def close(self):
        if self.server:
            self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def own(self):
        give_to_test_user(self.folder)

    def command(self, argv):
        return as_test_user(argv, self.env)

    def measure(self, argv):
        """Wall seconds, CPU seconds and peak RSS (KiB) of one run.

        The peak comes from GNU time around the command: the rusage of a
        child forked from this (large) Python process would count Python's
        own pages, since the peak survives exec.
        """
        peak_file = self.folder / "peak"
        start = time.perf_counter()
        process = subprocess.Popen(
            self.command(["/usr/bin/time", "-f", "%M", "-o", str(peak_file), *argv]), cwd=self.home,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        stderr = process.stderr.read()
        process.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"bench: {argv} failed: {stderr.decode(errors='replace')}")
        return wall, usage.ru_utime + usage.ru_stime, int(peak_file.read_text().split()[-1])

    def compare(self, title, zek_argv, other_argv, rounds, floor_argv=None, more=None):
        """Alternates zek with the other command (and, if given, the bare
        library doing the same work, as a floor for zek, and `more` sides,
        named). Gives the medians of wall and CPU time, per side."""
        self.own()
        os.chmod(self.folder, 0o777)  # for GNU time's report file
        sides = {"zek": zek_argv, "other": other_argv}
        if floor_argv:
            sides["library"] = floor_argv
        sides.update(more or {})
        runs = {side: [] for side in sides}
        for argv in sides.values():  # warm caches for every side
            self.measure(argv)
        for _ in range(rounds):
            for side, argv in sides.items():
                runs[side].append(self.measure(argv))
        med = {side: [statistics.median(r[i] for r in runs[side]) for i in range(2)] for side in runs}
        peak = max(r[2] for r in runs["zek"])
        print(f"== {title} ({rounds} alternating rounds)")
        for side in sides:
            print(f"   {side + ':':8} wall {med[side][0] * 1000:8.1f} ms   cpu {med[side][1] * 1000:8.1f} ms   "
                  f"ratio to other: wall {med[side][0] / med['other'][0]:.2f}x  cpu {med[side][1] / med['other'][1]:.2f}x")
        print(f"   zek peak memory {peak / 1024:.1f} MiB")
        self.peaks = {side: max(r[2] for r in runs[side]) for side in runs}
        return med


def bench_query(bench):
    names = [f"package-{i:04d}" for i in range(2000)]
    for name in names:
        folder = bench.cache / name
        folder.mkdir()
        (folder / "PKGBUILD").write_text(
            f"# Maintainer: Someone <someone@example.invalid>\npkgname={name}\npkgver=1.{len(name)}.0\n"
            "pkgrel=1\npkgdesc=\"A package for the benchmark\"\narch=(x86_64)\nlicense=(MIT)\n"
            "source=(\"https://example.invalid/$pkgname-$pkgver.tar.gz\")\nsha256sums=(SKIP)\n"
            "package() {\n  install -Dm644 README \"$pkgdir/usr/share/doc/$pkgname/README\"\n}\n")
    (bench.cache / ".pkglist").write_text("".join(f"{name}\n" for name in names))
    cat_script = bench.folder / "cat-all.sh"
    cat_script.write_text(f'#!/bin/sh\ncd "{bench.cache}" && exec cat */PKGBUILD\n')
    os.chmod(cat_script, 0o755)
    bench.compare("zek -Q over 2,000 tracked packages vs cat of their 2,000 PKGBUILDs",
                  [str(bench.zek), "-Q"], [str(cat_script)], rounds=30)


def bench_search(bench):
    bench.start_aur()
    repo = bench.server.ensure_repository("big-package")
    with tempfile.TemporaryDirectory() as work:
        git("clone", "-q", str(repo), work)
        for i in range(300):
            (Path(work) / "PKGBUILD").write_text(f"pkgname=big-package\npkgver=1.{i}\npkgrel=1\n")
            (Path(work) / f"patch-{i % 20}.diff").write_text(f"change {i}\n" * (i % 50 + 1))
            git("add", "-A", cwd=work)
            git("commit", "-q", "-m", f"Release 1.{i}", cwd=work)
        git("push", "-q", "origin", "HEAD:master", cwd=work)
    clone_script = bench.folder / "git-clone.sh"
    clone_script.write_text(
        "#!/bin/sh\nset -e\ndir=$(mktemp -d /tmp/zek-bench-git-XXXXXX)\n"
        f'git clone -q "{AUR_BASE_URL}big-package" "$dir/big-package"\nrm -rf "$dir"\n')
    os.chmod(clone_script, 0o755)
    bare = bench.folder / "bare-clone"
    subprocess.run(["cc", "-O2", "-o", str(bare), str(Path(__file__).parent / "bare_clone.c"),
                    *subprocess.run(["pkg-config", "--cflags", "--libs", "libgit2"], check=True,
                                    stdout=subprocess.PIPE, text=True).stdout.split()], check=True)
    bench.compare("zek -S on a 300-commit package vs git clone + rm",
                  [str(bench.zek), "-S", "big-package"], [str(clone_script)], rounds=15,
                  floor_argv=[str(bare), f"{AUR_BASE_URL}big-package"])


def track_clones(bench, names, files):
    """Publishes each name with `files(name)`, clones it into the cache as
    install leaves a clone and tracks it; makepkg is a stand-in."""
    for name in names:
        bench.server.publish(name, files(name))
        subprocess.run(["git", "clone", "-q", bench.server.url + name, str(bench.cache / name)],
                       env=dict(os.environ, GIT_SSL_CAINFO=bench.env["GIT_SSL_CAINFO"]), check=True)
        git("-C", str(bench.cache / name), "remote", "set-url", "origin", AUR_BASE_URL + name)
    (bench.cache / ".pkglist").write_text("".join(f"{name}\n" for name in names))
    makepkg = bench.bin / "makepkg"
    makepkg.write_text("#!/bin/sh\nexit 0\n")
    os.chmod(makepkg, 0o755)


def prepare_clones(bench, count, prefix="package"):
    names = [f"{prefix}-{i:03d}" for i in range(count)]
    track_clones(bench, names, lambda name: {"PKGBUILD": f"pkgname={name}\npkgver=1\n"})
    loop = bench.folder / "git-fetch-all.sh"
    loop.write_text("#!/bin/sh\nset -e\n" + "".join(
        f'git -C "{bench.cache / name}" fetch -q origin master\n' for name in names))
    os.chmod(loop, 0o755)
    return names, loop


def bench_update(bench):
    bench.start_aur()
    _, loop = prepare_clones(bench, 50)
    bench.compare("zek -U over 50 up-to-date clones vs a loop of git fetch",
                  [str(bench.zek), "-U"], [str(loop)], rounds=9)


def bench_far(bench):
    bench.start_aur()
    _, loop = prepare_clones(bench, 100)
    bench.server.delay = 0.1
    bench.compare("zek -U over 100 up-to-date clones vs a loop of git fetch, every request held 100 ms",
                  [str(bench.zek), "-U"], [str(loop)], rounds=3)
    names = [f"package-{i:03d}" for i in range(8)]
    clones = bench.folder / "git-clone-8.sh"
    clones.write_text("#!/bin/sh\nset -e\ndir=$(mktemp -d /tmp/zek-bench-git-XXXXXX)\n" + "".join(
        f'git clone -q "{AUR_BASE_URL}{name}" "$dir/{name}"\n' for name in names) + 'rm -rf "$dir"\n')
    os.chmod(clones, 0o755)
    bench.compare("zek -S of 8 names vs 8 git clones one after another, every request held 100 ms",
                  [str(bench.zek), "-S", *names], [str(clones)], rounds=5)


def bench_memory(bench):
    bench.start_aur()
    for count in (50, 500):
        for old in bench.cache.iterdir():
            shutil.rmtree(old) if old.is_dir() else old.unlink()
        prepare_clones(bench, count, prefix=f"set{count}")
        bench.own()
        os.chmod(bench.folder, 0o777)  # for GNU time's report file
        peaks = [bench.measure([str(bench.zek), "-U"])[2] for _ in range(3)]
        print(f"== zek -U over {count} up-to-date clones: peak memory {max(peaks) / 1024:.1f} MiB")


def mirror_histories(mirror, names):
    """One history per name in the mirror's repository, on the branch of its
    name: 3 to 30 commits of a PKGBUILD, its .SRCINFO and a patch, as AUR
    packages look. Made with one git fast-import."""
    stream = []
    for number, name in enumerate(names):
        for commit in range(3 + number % 28):
            files = {
                "PKGBUILD": f"pkgname={name}\npkgver=1.{commit}\npkgrel=1\narch=(x86_64)\n"
                            f"source=(https://example.invalid/{name}-1.{commit}.tar.gz fix.patch)\n"
                            f"sha256sums=({'%064x' % (number * 1000 + commit)} SKIP)\n"
                            "package() {\n  make DESTDIR=\"$pkgdir\" install\n}\n",
                ".SRCINFO": f"pkgbase = {name}\n\tpkgver = 1.{commit}\n\tpkgrel = 1\n\tarch = x86_64\n"
                            f"\npkgname = {name}\n",
                "fix.patch": "".join(f"+line {line} of change {commit}\n" for line in range(commit % 9 + 1)),
            }
            message = f"Update to 1.{commit}"
            stream.append(f"commit refs/heads/{name}\ncommitter Packager <p@example.invalid> "
                          f"{1700000000 + commit * 3600} +0000\ndata {len(message)}\n{message}\n")
            for path, text in files.items():
                data = text.encode()
                stream.append(f"M 100644 inline {path}\ndata {len(data)}\n{text}\n")
    subprocess.run(["git", "--git-dir", str(mirror.repository), "fast-import", "--quiet"],
                   input="".join(stream).encode(), check=True)


def add_packed_branches(repository, count):
    """Adds `count` branches, pointing at the existing ones in turn, to the
    packed refs: the mirror lists every one of them on each connection."""
    git("--git-dir", str(repository), "pack-refs", "--all")
    packed = repository / "packed-refs"
    lines = [line for line in packed.read_text().splitlines() if line and not line.startswith("#")]
    tips = [line.split()[0] for line in lines]
    for i in range(count):
        lines.append(f"{tips[i % len(tips)]} refs/heads/filler-package-{i:06d}")
    lines.sort(key=lambda line: line.split()[1])
    packed.write_text("# pack-refs with: peeled fully-peeled sorted \n" + "\n".join(lines) + "\n")


def bench_mirror(bench):
    bench.start_aur()
    mirror = MirrorServer(*bench.certificate)
    try:
        tracked = [f"package-{i:03d}" for i in range(50)]
        others = [f"other-package-{i:03d}" for i in range(250)]
        mirror_histories(mirror, tracked + others)
        for name in tracked:  # the AUR holds the same commits
            bare = bench.server.ensure_repository(name)
            git("--git-dir", str(mirror.repository), "push", "-q", str(bare), f"refs/heads/{name}:refs/heads/master")
        add_packed_branches(mirror.repository, 145_000 - len(tracked) - len(others))
        for name in tracked:
            subprocess.run(["git", "clone", "-q", bench.server.url + name, str(bench.cache / name)],
                           env=dict(os.environ, GIT_SSL_CAINFO=bench.env["GIT_SSL_CAINFO"]), check=True)
            git("-C", str(bench.cache / name), "remote", "set-url", "origin", AUR_BASE_URL + name)
        (bench.cache / ".pkglist").write_text("".join(f"{name}\n" for name in tracked))
        makepkg = bench.bin / "makepkg"
        makepkg.write_text("#!/bin/sh\nexit 0\n")
        os.chmod(makepkg, 0o755)

        # Two homes over one cache: in one the AUR answers, in the other it
        # refuses connections (a port held without listening).
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        mirror_rule = f'[url "{mirror.mirror_url}"]\n\tinsteadOf = {AUR_MIRROR_URL}\n[safe]\n\tdirectory = *\n'
        (bench.home / ".gitconfig").write_text(
            f'[url "{bench.server.url}"]\n\tinsteadOf = {AUR_BASE_URL}\n' + mirror_rule)
        outage_home = bench.folder / "outage-home"
        outage_home.mkdir()
        (outage_home / ".cache").symlink_to(bench.home / ".cache")
        (outage_home / ".gitconfig").write_text(
            f'[url "https://127.0.0.1:{holder.getsockname()[1]}/"]\n\tinsteadOf = {AUR_BASE_URL}\n' + mirror_rule)
        through_mirror = ["/usr/bin/env", f"HOME={outage_home}", str(bench.zek), "-U"]

        fetch = bench.folder / "git-fetch-50.sh"
        fetch.write_text("#!/bin/sh\nset -e\ndir=$(mktemp -d /tmp/zek-bench-git-XXXXXX)\ngit init -q --bare \"$dir\"\n"
                         f'git -C "$dir" fetch -q "{AUR_MIRROR_URL}" ' +
                         " ".join(f"refs/heads/{name}:refs/heads/{name}" for name in tracked) + '\nrm -rf "$dir"\n')
        os.chmod(fetch, 0o755)

        bench.own()
        os.chmod(bench.folder, 0o777)
        before = mirror.connections
        bench.measure(through_mirror)
        connections = mirror.connections - before
        med = bench.compare("zek -U over 50 up-to-date clones through the mirror (145,000 branches, the AUR "
                            "refusing) vs one git fetch of their 50 branches, and vs zek -U with the AUR up",
                            through_mirror, [str(fetch)], rounds=9, more={"healthy": [str(bench.zek), "-U"]})
        print(f"   through the mirror vs with the AUR up: wall {med['zek'][0] / med['healthy'][0]:.2f}x")
        print(f"   connections to the mirror per zek -U: {connections}")
        holder.close()
    finally:
        mirror.stop()


def long_histories(repository, name, commits, authors=5):
    """`commits` commits on master in a bare repository, a few authors taking
    turns: one git fast-import."""
    stream = []
    for commit in range(commits):
        author = f"Packager {commit % authors} <packager{commit % authors}@example.invalid>"
        files = {"PKGBUILD": f"pkgname={name}\npkgver=1.{commit}\npkgrel=1\n",
                 ".SRCINFO": f"pkgbase = {name}\n\tpkgver = 1.{commit}\n\tsource = {name}-1.{commit}.tar.gz\n"
                             f"\npkgname = {name}\n"}
        message = f"Update to 1.{commit}"
        stream.append(f"commit refs/heads/master\nauthor {author} {1600000000 + commit * 600} +0000\n"
                      f"committer {author} {1600000000 + commit * 600} +0000\ndata {len(message)}\n{message}\n")
        for path, text in files.items():
            stream.append(f"M 100644 inline {path}\ndata {len(text.encode())}\n{text}\n")
    subprocess.run(["git", "--git-dir", str(repository), "fast-import", "--quiet"],
                   input="".join(stream).encode(), check=True)


def bench_changes(bench):
    bench.start_aur()
    names = [f"package-{i:03d}" for i in range(50)]
    behind = bench.folder / "behind-home"
    (behind / ".cache" / "zek").mkdir(parents=True)
    shutil.copy(bench.home / ".gitconfig", behind / ".gitconfig")
    for name in names:
        repository = bench.server.ensure_repository(name)
        long_histories(repository, name, 2003)
        for home in (bench.home, behind):
            clone = home / ".cache" / "zek" / name
            git("clone", "-q", "--no-local", str(repository), str(clone))
            git("-C", str(clone), "remote", "set-url", "origin", AUR_BASE_URL + name)
        git("-C", str(behind / ".cache" / "zek" / name), "reset", "-q", "--hard", "HEAD~3")
    for home in (bench.home, behind):
        (home / ".cache" / "zek" / ".pkglist").write_text("".join(f"{name}\n" for name in names))
    answers = bench.folder / "answers"
    answers.write_text("n\n" * len(names))
    makepkg = bench.bin / "makepkg"
    makepkg.write_text("#!/bin/sh\nexit 0\n")
    os.chmod(makepkg, 0o755)
    bench.own()
    os.chmod(bench.folder, 0o777)  # for GNU time's report file
    sides = {"none new": ["/usr/bin/env", f"HOME={bench.home}", str(bench.zek), "-U"],
             "3 new": ["/bin/sh", "-c", f'HOME="{behind}" exec "{bench.zek}" -U < "{answers}"']}
    runs = {side: [] for side in sides}
    for argv in sides.values():
        bench.measure(argv)
    for _ in range(9):
        for side, argv in sides.items():
            runs[side].append(bench.measure(argv))
    print("== zek -U over 50 clones of 2,000 commits: 3 new commits each, told and answered no, vs none new "
          "(9 alternating rounds)")
    for side, measured in runs.items():
        print(f"   {side + ':':10} wall {statistics.median(r[0] for r in measured) * 1000:8.1f} ms   "
              f"cpu {statistics.median(r[1] for r in measured) * 1000:8.1f} ms   "
              f"peak {max(r[2] for r in measured) / 1024:.1f} MiB")
    wall = {side: statistics.median(r[0] for r in measured) for side, measured in runs.items()}
    peak = {side: max(r[2] for r in measured) for side, measured in runs.items()}
    print(f"   added: wall {100 * (wall['3 new'] / wall['none new'] - 1):+.1f}%, "
          f"peak {(peak['3 new'] - peak['none new']) / 1024:+.1f} MiB")


# Stand-ins that keep what is "installed" in a file: makepkg installs the
# package of its folder; pacman -Q lists the file, -T names the dependencies
# missing from it, and -Sddp finds nothing in the sync repositories (saying
# so for each target, as pacman does). Each pacman costs a flat 25 ms, and
# is counted.
INSTALL_STANDINS = {
    "makepkg": '#!/bin/sh\nbasename "$PWD" >> "$ZEK_BENCH_INSTALLED"\n',
    "pacman": """#!/bin/sh
echo "$1" >> "$ZEK_BENCH_PACMAN_LOG"
sleep 0.025
case "$1" in
  -Q) cat "$ZEK_BENCH_INSTALLED" ;;
  -T) shift 2
      missing=0
      for dependency in "$@"; do
        grep -qx "${dependency%%[<>=]*}" "$ZEK_BENCH_INSTALLED" || { echo "$dependency"; missing=1; }
      done
      [ $missing = 0 ] || exit 127 ;;
  -Sddp) shift 2
      for target in "$@"; do echo "error: target not found: $target" >&2; done
      exit 1 ;;
  *) exit 1 ;;
esac
""",
}

# The same install over the real pacman of this machine, run with its own
# configuration, root and databases (bench/pacman_dbs.py: a local database
# of 1,200 packages, sync databases the size of core and extra), so that
# each kind of call costs what it costs. makepkg stays a stand-in, but
# "installs" as pacman -U would: it writes the package's entry in the local
# database, which every later -Q and -T reads with the rest.
REAL_PACMAN_STANDINS = {
    "makepkg": """#!/bin/sh
name=$(basename "$PWD")
echo "$name" >> "$ZEK_BENCH_INSTALLED"
entry="$ZEK_BENCH_DBPATH/local/$name-1-1"
mkdir "$entry"
reason=
for argument in "$@"; do [ "$argument" = --asdeps ] && reason='%%REASON%%\n1\n\n'; done
printf "%%NAME%%\n$name\n\n%%VERSION%%\n1-1\n\n%%ARCH%%\nany\n\n%%BUILDDATE%%\n1700000000\n\n\
%%INSTALLDATE%%\n1700100000\n\n%%SIZE%%\n4096\n\n$reason%%VALIDATION%%\nnone\n\n" > "$entry/desc"
printf '%%FILES%%\nusr/\nusr/share/\nusr/share/%s/\nusr/share/%s/version\n\n' "$name" "$name" > "$entry/files"
""",
    "pacman": """#!/bin/sh
echo "$1" >> "$ZEK_BENCH_PACMAN_LOG"
exec {pacman} --config "$ZEK_BENCH_PACMAN_CONF" --root "$ZEK_BENCH_ROOT" --dbpath "$ZEK_BENCH_DBPATH/" "$@"
""",
}


# Wraps the pacman stand-in for the run that counts zek's calls, and times
# each call: the query of what is installed after each build is zek's own
# cost, which the peers do not pay, and is set apart in a ratio of its own.
TIMED_PACMAN = """#!/bin/bash
start=$EPOCHREALTIME
"${0%/*}/pacman-untimed" "$@"
status=$?
echo "$1 $start $EPOCHREALTIME" >> "$ZEK_BENCH_PACMAN_TIMES"
exit $status
"""


def publish_with_dependencies(server, name, dependencies):
    server.publish(name, {"PKGBUILD": f"pkgname={name}\npkgver=1\n", ".SRCINFO": srcinfo(name, "1", dependencies)})


def bench_install(bench):
    bench.start_aur()
    installed = bench.folder / "installed"
    bench.env["ZEK_BENCH_INSTALLED"] = str(installed)
    pacman_log = bench.folder / "pacman-calls"
    bench.env["ZEK_BENCH_PACMAN_LOG"] = str(pacman_log)
    pacman_times = bench.folder / "pacman-times"
    bench.env["ZEK_BENCH_PACMAN_TIMES"] = str(pacman_times)

    def count_calls(zek_tree, med):
        """zek's pacman processes in a run of their own, each timed; the
        ratio to the peers' way of the median run less its -Q after a
        build."""
        pacman = bench.bin / "pacman"
        untimed = bench.bin / "pacman-untimed"
        pacman.rename(untimed)
        pacman.write_text(TIMED_PACMAN)
        os.chmod(pacman, 0o755)
        for log in (pacman_log, pacman_times):
            log.write_text("")
            os.chmod(log, 0o666)
        bench.measure(zek_tree)
        untimed.replace(pacman)
        calls = pacman_log.read_text().split()
        queries = sum(float(end) - float(start) for argument, start, end in
                      (line.split() for line in pacman_times.read_text().splitlines()) if argument == "-Q")
        print(f"   pacman processes of zek's install: {len(calls)} ({calls.count('-Q')} of them -Q after a build, "
              f"{calls.count('-T')} -T, {calls.count('-Sddp')} -Sddp)")
        less = med["zek"][0] - queries
        print(f"   its {calls.count('-Q')} -Q after a build took {queries * 1000:.0f} ms in that run; zek less "
              f"them: wall {less * 1000:.1f} ms, {less / med['other'][0]:.2f}x of the peers' way")
    for name, text in INSTALL_STANDINS.items():
        (bench.bin / name).write_text(text)
        os.chmod(bench.bin / name, 0o755)
    # app needs 4 packages, and each of them 5 more: 24 AUR dependencies.
    levels = [[f"level1-{i}" for i in range(4)], [f"level2-{i}" for i in range(20)]]
    publish_with_dependencies(bench.server, "app", levels[0])
    for i, name in enumerate(levels[0]):
        publish_with_dependencies(bench.server, name, levels[1][5 * i:5 * i + 5])
    for name in levels[1]:
        publish_with_dependencies(bench.server, name, [])
    names = [f"tool-{i}" for i in range(8)]
    for name in names:
        publish_with_dependencies(bench.server, name, [])
    bench.server.delay = 0.1
    # Each run starts from an empty cache and nothing installed.
    fresh = f'rm -rf "{bench.cache}"/* "{bench.cache}/.pkglist"\n: > "{installed}"\n'

    def write_script(name, text):
        script = bench.folder / name
        script.write_text("#!/bin/sh\nset -e\n" + fresh + text)
        os.chmod(script, 0o755)
        return [str(script)]

    def scripts(label, zek_args, clones):
        zek = write_script(f"zek-{label}.sh", f"exec {bench.zek} -I {' '.join(zek_args)}\n")
        other = write_script(f"git-{label}.sh", "dir=$(mktemp -d /tmp/zek-bench-git-XXXXXX)\n" + "".join(
            f'git clone -q "{AUR_BASE_URL}{name}" "$dir/{name}"\n' for name in clones) + 'rm -rf "$dir"\n')
        return zek, other

    # The peers' way: one index request a level with curl, every clone at
    # once (20 at a time), then the same stand-in builds, deepest first.
    def info(level):
        query = "&".join(f"arg%5B%5D={name}" for name in level)
        return (f'curl -sf --cacert "{bench.env["SSL_CERT_FILE"]}" -o /dev/null '
                f'"{bench.server.url}rpc/v5/info?{query}"\n')
    everything = ["app", *levels[0], *levels[1]]
    peers_tree = ("dir=$(mktemp -d /tmp/zek-bench-peers-XXXXXX)\n" +
                  info(["app"]) + info(levels[0]) + info(levels[1]) +
                  f'pacman -T -- {" ".join(levels[0] + levels[1])} >/dev/null || true\n' +
                  f'printf "%s\\n" {" ".join(everything)} | '
                  f'xargs -P 20 -I NAME git clone -q "{AUR_BASE_URL}NAME" "$dir/NAME"\n' +
                  "".join(f'(cd "$dir/{name}" && makepkg -sri)\n' for name in [*levels[1], *levels[0], "app"]) +
                  'rm -rf "$dir"\n')
    peers = write_script("peers-tree.sh", peers_tree)
    zek_tree, git_tree = scripts("tree", ["app"], everything)
    med = bench.compare("zek -I of a package with 24 AUR dependencies on 3 levels (1, 4, 20) vs the peers' way "
                        "(an index request a level with curl, the 25 git clones 20 at a time, the same builds), "
                        "and vs the 25 git clones one after another; every request held 100 ms",
                        zek_tree, peers, rounds=5, more={"git": git_tree})
    print(f"   zek against the 25 clones one after another: wall {med['zek'][0] / med['git'][0]:.2f}x")
    count_calls(zek_tree, med)
    bench.compare("zek -I of 8 names vs 8 git clones one after another, every request held 100 ms",
                  *scripts("names", names, names), rounds=5)

    # Again, over the real pacman and databases of a real system's size.
    config, root, dbpath, packages = make_databases(bench.folder / "pacman")
    database_sizes = sizes(dbpath)
    bench.env.update(ZEK_BENCH_PACMAN_CONF=str(config), ZEK_BENCH_ROOT=str(root), ZEK_BENCH_DBPATH=str(dbpath))
    system_pacman = shutil.which("pacman", path="/usr/bin:/bin")
    if not system_pacman:
        sys.exit("bench: the install's second half needs pacman (scripts/deps.sh installs it)")
    for name, text in REAL_PACMAN_STANDINS.items():
        (bench.bin / name).write_text(text.replace("{pacman}", system_pacman))
        os.chmod(bench.bin / name, 0o755)
    fresh = (f'while read -r name; do rm -rf "{dbpath}/local/$name-1-1"; done < "{installed}"\n' + fresh)
    zek_tree = write_script("zek-tree-real.sh", f"exec {bench.zek} -I app\n")
    peers = write_script("peers-tree-real.sh", peers_tree)
    bench.own()
    print(f"== the real pacman ({system_pacman}): local database of {INSTALLED_PACKAGES} packages "
          f"({database_sizes['local'] / 2**20:.1f} MiB), core.db {CORE_PACKAGES} packages "
          f"({database_sizes['core'] / 2**10:.0f} KiB), extra.db {EXTRA_PACKAGES} packages "
          f"({database_sizes['extra'] / 2**20:.1f} MiB)")

    def pacman(*arguments):
        return subprocess.run(bench.command(["pacman", *arguments]), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, cwd=bench.home)

    # It answers for the tree's names as the stand-in did: none installed,
    # none in the repositories; and it finds what the repositories have.
    dependencies = [*levels[0], *levels[1]]
    asked = pacman("-T", "--", *dependencies)
    if asked.returncode != 127 or asked.stdout.split() != dependencies:
        sys.exit(f"bench: pacman -T answered {asked.returncode}: {asked.stdout}")
    asked = pacman("-Sddp", "--", *levels[1])
    if asked.returncode != 1 or asked.stderr.splitlines() != [f"error: target not found: {n}" for n in levels[1]]:
        sys.exit(f"bench: pacman -Sddp answered {asked.returncode}: {asked.stderr}")
    core_name, extra_name = packages[0].name, packages[-1].name
    asked = pacman("-Sddp", "--", core_name, extra_name)
    if asked.returncode != 0 or len(asked.stdout.split()) != 2:
        sys.exit(f"bench: pacman -Sddp of repository packages answered {asked.returncode}: {asked.stderr}")

    # What each kind of call costs, through the wrapper zek starts: the
    # median of 3 runs of 20 calls in a row, under GNU time.
    def cost(label, arguments, program="pacman"):
        loop = write_script("pacman-cost.sh", f"for i in $(seq 20); do {program} {arguments} "
                            ">/dev/null 2>&1 || true; done\n")
        runs = [bench.measure(loop) for _ in range(3)]
        wall, cpu = (statistics.median(r[i] for r in runs) / 20 for i in range(2))
        print(f"   {label:44} {wall * 1000:6.1f} ms wall, {cpu * 1000:6.1f} ms CPU a call")
    cost("pacman -Q (1,200 installed)", "-Q")
    cost("pacman -T -- the 24 dependencies", f"-T -- {' '.join(dependencies)}")
    cost("LC_ALL=C pacman -Sddp -- 4 names, none found", f"-Sddp -- {' '.join(levels[0])}")
    cost("LC_ALL=C pacman -Sddp -- 20 names, none found", f"-Sddp -- {' '.join(levels[1])}")
    cost("LC_ALL=C pacman -Sddp -- a package of core", f"-Sddp -- {core_name}")
    cost("LC_ALL=C pacman -Sddp -- a package of extra", f"-Sddp -- {extra_name}")
    flat = bench.folder / "flat-pacman"
    flat.write_text(INSTALL_STANDINS["pacman"])
    os.chmod(flat, 0o755)
    cost("the flat stand-in of the rows above, -Q", "-Q", program=flat)

    med = bench.compare("the same tree, zek -I against the peers' way, over the real pacman and databases "
                        "of a real system's size; every request held 100 ms", zek_tree, peers, rounds=5)
    print("   (that peak is the run's largest process: pacman -Sddp reading extra.db, not zek)")
    count_calls(zek_tree, med)
    listed = pacman("-Q").stdout.split()[::2]
    missing = [name for name in everything if name not in listed]
    as_dependencies = set(pacman("-Qqd").stdout.split())
    if missing or len(listed) != INSTALLED_PACKAGES + len(everything) or set(dependencies) - as_dependencies or \
            "app" in as_dependencies:
        sys.exit(f"bench: after zek -I, pacman -Q lists {len(listed)} packages (missing {missing}), "
                 f"-Qqd {sorted(as_dependencies & set(everything))}")


def bench_devel(bench):
    bench.start_aur()
    upstream = AurServer(*bench.certificate)
    try:
        (bench.home / ".gitconfig").write_text(
            f'[url "{bench.server.url}"]\n\tinsteadOf = {AUR_BASE_URL}\n'
            f'[url "{upstream.url}"]\n\tinsteadOf = {UPSTREAM_URL}\n[safe]\n\tdirectory = *\n')
        names = [f"package-{i:03d}-git" for i in range(50)]
        for name in names:
            upstream.publish(f"{name}.git", {"README": f"{name}\n"})
        track_clones(bench, names, lambda name: {
            "PKGBUILD": f"pkgname={name}\npkgver=1\n",
            ".SRCINFO": srcinfo(name, "1", sources=[f"git+{UPSTREAM_URL}{name}.git"])})
        loop = bench.folder / "git-ls-remote-all.sh"
        loop.write_text("#!/bin/sh\nset -e\n" + "".join(
            f'git ls-remote -q "{UPSTREAM_URL}{name}.git" HEAD >/dev/null\n' for name in names))
        os.chmod(loop, 0o755)
        devel_on = ["/usr/bin/env", "ZEK_DEVEL=on", str(bench.zek), "-U"]
        # The first run learns every upstream commit; the measured ones find
        # everything up to date.
        bench.own()
        subprocess.run(bench.command(devel_on), cwd=bench.home, stdin=subprocess.DEVNULL, check=True,
                       stdout=subprocess.DEVNULL)
        assert all((bench.cache / name / ".git" / "zek-upstream").exists() for name in names)
        bench.server.delay = upstream.delay = 0.1
        med = bench.compare("ZEK_DEVEL=on zek -U over 50 up-to-date clones with a moving upstream each vs a loop "
                            "of git ls-remote over the 50 upstreams, and vs zek -U with devel off; every request "
                            "held 100 ms", devel_on, [str(loop)], rounds=5,
                            more={"off": [str(bench.zek), "-U"]})
        print(f"   devel on against off: wall {med['zek'][0] / med['off'][0]:.2f}x  "
              f"cpu {med['zek'][1] / med['off'][1]:.2f}x")
    finally:
        upstream.stop()


def bench_index(bench):
    """zek -U over 100 up-to-date clones, asking the index first, against
    one curl of the same info request; its first run (no records yet)
    against zek -U without the index (ZEK_BENCH_BASELINE: a zek built from
    before, when given)."""
    bench.start_aur()
    names, _ = prepare_clones(bench, 100)
    records = " ".join(f'"{bench.cache / name}/.git/zek-index"' for name in names)
    first = bench.folder / "first-run.sh"
    first.write_text(f"#!/bin/sh\nrm -f {records}\nexec {bench.zek} -U\n")
    query = "&".join(f"arg[]={name}" for name in names)
    one_request = bench.folder / "curl-info.sh"
    one_request.write_text(f'#!/bin/sh\nexec curl -sf --cacert "{bench.env["SSL_CERT_FILE"]}" -o /dev/null '
                           f'"{bench.server.url}rpc/v5/info?{query}"\n')
    for script in (first, one_request):
        os.chmod(script, 0o755)
    # The unmeasured run that leaves the records.
    bench.own()
    subprocess.run(bench.command([str(bench.zek), "-U"]), cwd=bench.home, stdin=subprocess.DEVNULL, check=True,
                   stdout=subprocess.DEVNULL)
    assert all((bench.cache / name / ".git" / "zek-index").exists() for name in names)
    bench.server.delay = 0.1
    more = {"first": [str(first)]}
    baseline = os.environ.get("ZEK_BENCH_BASELINE")
    if baseline:
        copy = bench.folder / "zek-baseline"
        shutil.copy(baseline, copy)
        more["before"] = [str(copy), "-U"]
    med = bench.compare("zek -U over 100 up-to-date clones vs one curl of the index's info request for the same "
                        "100 names; its first run (no records), and zek -U from before the index; every request "
                        "held 100 ms", [str(bench.zek), "-U"], [str(one_request)], rounds=5, more=more)
    if baseline:
        print(f"   first run against before: wall {med['first'][0] / med['before'][0]:.2f}x")


def bench_review(bench):
    """ZEK_REVIEW=on zek -U over 50 clones with 3 new commits each, on a
    terminal (script), the pager a stand-in that reads its input and exits,
    every upgrade answered no; against the same run with the setting off."""
    bench.start_aur()
    names, _ = prepare_clones(bench, 50)
    for name in names:
        for commit in range(3):
            bench.server.publish(name, {"PKGBUILD": f"pkgname={name}\npkgver=1.{commit}\n",
                                        f"patch-{commit}.diff": f"change {commit}\n" * 40})
    # The pager: a small program that reads its input to the end and exits.
    pager = bench.bin / "bench-pager"
    source = bench.folder / "bench-pager.c"
    source.write_text("#include <unistd.h>\nint main(void) { char b[65536]; while (read(0, b, sizeof b) > 0) {} "
                      "return 0; }\n")
    subprocess.run(["cc", "-O2", "-o", str(pager), str(source)], check=True)
    sides = {}
    for label, setting in (("on", "on"), ("off", "off")):
        script = bench.folder / f"review-{label}.sh"
        script.write_text(f"#!/bin/sh\nyes n | head -n {len(names)} | ZEK_REVIEW={setting} ZEK_PAGER=bench-pager "
                          f"TERM=dumb script -qec '{bench.zek} -U' /dev/null >/dev/null\n")
        os.chmod(script, 0o755)
        sides[label] = [str(script)]
    # The unmeasured run: every clone fetched once, the index's records left.
    bench.own()
    subprocess.run(bench.command(sides["off"]), cwd=bench.home, stdin=subprocess.DEVNULL, check=True)
    med = bench.compare("ZEK_REVIEW=on zek -U over 50 clones with 3 new commits each, answered no, the pager a "
                        "stand-in, vs the same with the setting off", sides["on"], sides["off"], rounds=5)
    print(f"   review on against off: wall {med['zek'][0] / med['other'][0]:.2f}x, peak memory "
          f"{bench.peaks['zek'] / 1024:.1f} MiB against {bench.peaks['other'] / 1024:.1f} MiB")


SCANNED_RECIPE = """pkgname={name}
pkgver=1.{commit}
pkgrel=1
pkgdesc="A package of the benchmark"
arch=(x86_64)
url="https://example.invalid/{name}"
license=(MIT)
depends=(glibc)
makedepends=(cmake git)
source=("https://example.invalid/{name}-$pkgver.tar.gz" "git+https://example.invalid/{name}-data.git")
sha256sums=('0000000000000000000000000000000000000000000000000000000000000000' 'SKIP')

prepare() {{
  cd "$pkgname-$pkgver"
  sed -i 's/-Werror//' CMakeLists.txt
}}

build() {{
  cmake -S "$pkgname-$pkgver" -B build -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr
  cmake --build build
}}

check() {{
  ctest --test-dir build --output-on-failure
}}

package() {{
  DESTDIR="$pkgdir" cmake --install build
  install -Dm644 "$pkgname-$pkgver/LICENSE" "$pkgdir/usr/share/licenses/$pkgname/LICENSE"
}}
"""


def bench_scan(bench):
    """The recipe check alone over every recipe of the shared collection
    (median and slowest of each recipe's median of 20 checks); then zek -U
    over 50 clones with 3 new commits each, answered no, ZEK_SCAN on
    against off."""
    collection = Path(__file__).resolve().parent.parent.parent / "shared" / "data" / "recipes"
    build = Path(bench.zek_source).parent
    subprocess.run(["cmake", "--build", str(build), "--target", "zek_scan_timing"], check=True,
                   stdout=subprocess.DEVNULL)
    def timing(folders):
        return subprocess.run([str(build / "zek_scan_timing"), *folders], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()

    if collection.is_dir():
        folders = sorted(str(path) for path in collection.iterdir() if path.is_dir())
        print(f"== the recipe check alone over the shared collection's recipes (20 checks each)\n   {timing(folders)}")
    else:
        print("== the recipe check alone: the shared collection of real recipes is not beside this tree")
    attacks = collection.parent / "attacks"
    if attacks.is_dir():
        folders = sorted(str(path) for kind in ("malicious", "benign-tricky") for path in (attacks / kind).iterdir()
                         if path.is_dir())
        print(f"== the recipe check alone over the shared attacks and tricky normal recipes\n   {timing(folders)}")
    # A hostile recipe: 280 KB, 40,000 findings, within the check's budget.
    hostile = bench.folder / "hostile"
    hostile.mkdir(exist_ok=True)
    (hostile / "PKGBUILD").write_text("build() {\n" + "sudo x\n" * 40_000 + "}\n")
    print(f"== the recipe check alone over a PKGBUILD of 280 KB and 40,000 findings\n   {timing([str(hostile)])}")
    bench.start_aur()
    names, _ = prepare_clones(bench, 50)
    for name in names:
        for commit in range(3):
            bench.server.publish(name, {"PKGBUILD": SCANNED_RECIPE.format(name=name, commit=commit),
                                        f"patch-{commit}.diff": f"change {commit}\n" * 40})
    sides = {}
    for setting in ("on", "off"):
        script = bench.folder / f"scan-{setting}.sh"
        script.write_text(f"#!/bin/sh\nyes n | head -n {len(names)} | ZEK_SCAN={setting} {bench.zek} -U >/dev/null\n")
        os.chmod(script, 0o755)
        sides[setting] = [str(script)]
    # The unmeasured run: every clone fetched once, the index's records left.
    bench.own()
    subprocess.run(bench.command(sides["off"]), cwd=bench.home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True)
    med = bench.compare("ZEK_SCAN=on zek -U over 50 clones with 3 new commits each, answered no, vs the same "
                        "with ZEK_SCAN=off", sides["on"], sides["off"], rounds=7)
    print(f"   scan on against off: wall {med['zek'][0] / med['other'][0]:.3f}x, peak memory "
          f"{bench.peaks['zek'] / 1024:.1f} MiB against {bench.peaks['other'] / 1024:.1f} MiB")


def bench_box(bench):
    """zek -I of a trivial package, its clone there already and its built
    file removed before each run, with the real makepkg and pacman: boxed
    against ZEK_SANDBOX=off. zek's own peak memory is measured apart (the
    runs' peak is makepkg's)."""
    bench.start_aur()
    bench.env["PATH"] = f"{bench.bin}:/usr/local/bin:/usr/bin:/bin"
    pacman = PacmanRoot(bench.folder / "pacman", bench.bin)
    bench.env.update(pacman.env)

    def run(argv, cwd):
        bench.own()
        subprocess.run(bench.command(argv), cwd=cwd, check=True, stdout=subprocess.DEVNULL)

    pacman.seed(run)
    name = "zek-bench-box"
    bench.server.publish(name, {"PKGBUILD": package_recipe(name, "1.0"), ".SRCINFO": srcinfo(name, "1.0")})
    run([str(bench.zek), "-I", name], bench.home)
    clone = bench.cache / name
    sides = {}
    for setting in ("auto", "off"):
        peaks = bench.folder / f"zek-peak-{setting}"
        script = bench.folder / f"box-{setting}.sh"
        script.write_text(f"#!/bin/sh\nrm -f {clone}/*.pkg.tar*\nZEK_SANDBOX={setting} /usr/bin/time -a -f %M "
                          f"-o {peaks} {bench.zek} -I {name} >/dev/null 2>&1\n")
        os.chmod(script, 0o755)
        sides[setting] = [str(script)]
    med = bench.compare("zek -I of a trivial package with the real makepkg, boxed vs ZEK_SANDBOX=off",
                        sides["auto"], sides["off"], rounds=15)
    zek_peaks = {setting: max(int(line) for line in (bench.folder / f"zek-peak-{setting}").read_text().split())
                 for setting in sides}
    print(f"   boxed against unboxed: {(med['zek'][0] - med['other'][0]) * 1000:+.1f} ms wall a build; zek's "
          f"peak memory {zek_peaks['auto'] / 1024:.1f} MiB against {zek_peaks['off'] / 1024:.1f} MiB")


def main():
    benchmarks = {"box": bench_box, "scan": bench_scan, "changes": bench_changes, "devel": bench_devel, "index": bench_index, "review": bench_review, "install": bench_install, "query": bench_query, "search": bench_search, "update": bench_update, "far": bench_far,
                  "memory": bench_memory, "mirror": bench_mirror}
    if len(sys.argv) != 3 or sys.argv[1] not in benchmarks:
        sys.exit(__doc__)
    bench = Bench(sys.argv[2], outside_tmp=sys.argv[1] == "box")
    try:
        benchmarks[sys.argv[1]](bench)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
