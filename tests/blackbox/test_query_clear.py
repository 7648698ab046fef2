"""Query and clear-cache: listing and deleting what the cache holds."""

import os

import pytest

from zektest.reports import ENOENT

HEADING = b"Packages installed by ZEK:\n--------------------------\n\n"


def test_query_lists_tracked_packages_with_their_versions(sandbox):
    sandbox.write_pkglist(" alpha \r\nbeta\ngamma\ndelta\nepsilon\nzeta\n")
    sandbox.make_clone("alpha", "pkgname=alpha\npkgver=1.2.3\npkgrel=1\n")
    sandbox.make_clone("beta", "_pkgver=9\npkgver=2\n")       # first mention wins, prefix kept
    sandbox.make_clone("gamma", "pkgver=\n")                  # empty version
    sandbox.make_clone("delta", "  pkgver=\"4\" # pkgver=x\r\n")  # every pkgver= cut, CR dropped
    sandbox.make_clone("epsilon", "pkgname=epsilon\n")        # no version
    sandbox.make_clone("zeta", "pkgver=1\x1b]0;x\x07\x1b[2J\n")  # a recipe's escapes are shown, not obeyed
    result = sandbox.run("-Q")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == HEADING + (
        b"alpha (1.2.3)\n"
        b"beta (_9)\n"
        b"gamma (N/A)\n"
        b"delta (  \"4\" # x)\n"
        b"epsilon (N/A)\n"
        b"zeta (1\\x1b]0;x\\x07\\x1b[2J)\n")


def test_query_without_a_list_fails_after_the_heading(sandbox):
    result = sandbox.run("-Q")
    assert (result.returncode, result.stdout, result.stderr) == (1, HEADING, b"Error: " + ENOENT + b"\n")


def test_query_with_an_empty_list_prints_the_heading_only(sandbox):
    sandbox.write_pkglist("")
    result = sandbox.run("--query")
    assert (result.returncode, result.stdout, result.stderr) == (0, HEADING, b"")


def test_query_stops_at_a_tracked_package_without_a_recipe(sandbox):
    sandbox.write_pkglist("a\nb\nc\n")
    sandbox.make_clone("a")
    sandbox.make_clone("c")
    result = sandbox.run("-Q")
    assert (result.returncode, result.stdout) == (1, HEADING + b"a (1.0)\n")
    assert result.stderr == b"Error: " + ENOENT + b"\n"


def test_query_refuses_a_tracked_name_that_leaves_the_cache(sandbox):
    sandbox.write_pkglist("a\n..\nb\n")
    sandbox.make_clone("a")
    (sandbox.home / ".cache" / "PKGBUILD").write_text("pkgver=outside\n")
    result = sandbox.run("-Q")
    assert (result.returncode, result.stdout) == (1, HEADING + b"a (1.0)\n")
    assert result.stderr == b'Error: "Invalid package name: .."\n'


def test_query_rejects_a_recipe_that_is_not_utf8(sandbox):
    sandbox.make_clone("a").joinpath("PKGBUILD").write_bytes(b"pkgver=\xff\n")
    result = sandbox.run("-Q", "a")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b'Error: Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }\n'


def test_query_by_name_reports_missing_clones_first(sandbox):
    sandbox.make_clone("a", "pkgver=1\n")
    sandbox.make_clone("b", "pkgver=2\n")
    (sandbox.cache / "file").write_text("")
    result = sandbox.run("-Q", "b", "nope", "a", "file", "b", merge=True)
    assert result.returncode == 0
    assert result.stdout == b"nope not installed\nfile not installed\nb (2)\na (1)\nb (2)\n"


@pytest.mark.parametrize("name", ["..", ".", "", "a/b", "../zek"])
def test_query_by_name_refuses_names_outside_the_cache(sandbox, name):
    sandbox.make_clone("a")
    result = sandbox.run("-Q", "a", name)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f'Error: "Invalid package name: {name}"\n'.encode()


def test_clear_cache_deletes_every_folder_and_nothing_else(sandbox):
    sandbox.write_pkglist("a\nb\n")
    for name in ["a", "b", ".hidden"]:
        sandbox.make_clone(name)
    (sandbox.cache / "a" / "sub").mkdir()
    (sandbox.cache / "notes").write_text("keep")
    outside = sandbox.root / "outside"
    outside.mkdir()
    (outside / "precious").write_text("keep")
    os.symlink(outside, sandbox.cache / "link")
    result = sandbox.run("-C")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    assert sorted(os.listdir(sandbox.cache)) == [".lock", ".pkglist", "link", "notes"]
    assert sandbox.tracked() == b"a\nb\n"
    assert (outside / "precious").read_text() == "keep"


def test_clear_cache_on_an_empty_cache(sandbox):
    result = sandbox.run("--clear-cache")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")


def test_clear_cache_by_name_checks_every_name_first(sandbox):
    sandbox.make_clone("a")
    sandbox.make_clone("c")
    result = sandbox.run("-C", "a", "b", "c")
    assert (result.returncode, result.stderr) == (1, b'Error: "b not found in cache"\n')
    assert (sandbox.cache / "a").is_dir() and (sandbox.cache / "c").is_dir()

    sandbox.write_pkglist("a\n")
    result = sandbox.run("-C", ".pkglist")
    assert result.stderr == b'Error: "Invalid package name: .pkglist"\n'
    assert sandbox.tracked() == b"a\n"


def test_clear_cache_by_name_removes_a_link_but_not_its_target(sandbox):
    outside = sandbox.root / "outside"
    outside.mkdir()
    (outside / "precious").write_text("keep")
    sandbox.cache.mkdir(parents=True)
    os.symlink(outside, sandbox.cache / "link")
    sandbox.make_clone("a")
    result = sandbox.run("-C", "link", "a")
    assert (result.returncode, result.stderr) == (0, b"")
    assert os.listdir(sandbox.cache) == [".lock"]
    assert (outside / "precious").read_text() == "keep"


def test_clear_cache_twice_the_same_name_fails_after_deleting_it(sandbox):
    sandbox.make_clone("a")
    result = sandbox.run("-C", "a", "a")
    assert (result.returncode, result.stderr) == (1, b"Error: " + ENOENT + b"\n")
    assert not (sandbox.cache / "a").exists()


@pytest.mark.parametrize("name", ["..", "../..", ".", "", "a/b", "/"])
def test_clear_cache_never_leaves_the_cache(sandbox, name):
    sandbox.make_clone("a")
    (sandbox.home / "precious").write_text("keep")
    (sandbox.cache / "a" / "b").mkdir()
    result = sandbox.run("-C", "a", name)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f'Error: "Invalid package name: {name}"\n'.encode()
    assert (sandbox.home / "precious").read_text() == "keep"
    assert (sandbox.cache / "a" / "b").is_dir()
