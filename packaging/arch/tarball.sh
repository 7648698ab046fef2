#!/usr/bin/env bash
# Writes zek-VERSION.tar.gz into the folder given (packaging/arch by
# default): the files git tracks in this tree, as they are now, under the
# folder zek-VERSION/, for the PKGBUILD beside this script.
set -euo pipefail
out=$(cd "${1:-$(dirname "$0")}" && pwd)
cd "$(dirname "$0")/../.."
version=$(sed -n 's/^pkgver=//p' packaging/arch/PKGBUILD)
git ls-files -z | tar --null -T - --transform "s,^,zek-$version/," -czf "$out/zek-$version.tar.gz"
echo "$out/zek-$version.tar.gz"
