// Where the AUR's repositories and the cache meet: the one way a package's
// clone enters the cache.
#pragma once

#include <string>

#include "cache.h"
#include "error.h"
#include "mirror.h"

namespace zek {

/// Gives the package's clone in the cache, making it when missing: cloned
/// aside in a temporary folder and renamed into place whole, so that a
/// clone cut off half-way is never taken for a package's clone by a later
/// run. An existing clone is kept as it stands. When the AUR does not
/// answer, the clone is made from `mirror`. False when the AUR (or the
/// mirror) has no such package (nothing is left behind).
Result<bool> clone_into_cache(const Cache& cache, const std::string& name, Mirror& mirror);

}  // namespace zek
