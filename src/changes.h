// What an upgrade changes, told before the user is asked: a package can
// change hands, and the first sign of a bad one is often a commit by
// someone new, a new source or a new install script. Everything comes from
// the clone's git objects (the commit at the clone's HEAD and the fetched
// commit).
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "repo.h"
#include "report.h"

namespace zek {

/// The lines (each ending in "\n") that tell what the fetched commit of
/// `check` changes against the clone's HEAD: the versions, the number
/// of new commits and the changed paths; each author of the new commits
/// who wrote none of the clone's earlier ones; and the sources, PGP keys
/// and install scripts that differ in .SRCINFO. Text from the package is
/// made printable.
Result<Notes> describe_upgrade(const std::string& name, const FetchedClone& check);

}  // namespace zek
