// Questions that more than one operation asks before it builds.
#pragma once

#include <string>

namespace zek {

/// Before a build of `name` in `clone`: for each fingerprint in the clone's
/// .SRCINFO validpgpkeys that the user's keyring lacks, asks
/// "Import PGP key FINGERPRINT for NAME? [Y/n] " and, on yes, runs
/// "gpg --recv-keys"; a failed import is said on standard error. A value
/// that is no full fingerprint is said on standard error and never reaches
/// gpg. Without gpg on PATH, or without a readable .SRCINFO, nothing is
/// asked: the build goes on either way, and makepkg has the last word.
/// Throws FatalStop when the answer cannot be read or a line not written.
void offer_missing_pgp_keys(const std::string& name, const std::string& clone);

}  // namespace zek
