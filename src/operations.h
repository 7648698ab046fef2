// The package operations, one per operation flag. Each takes the whole
// argument list (program name, flag, then package names) and the cache
// folder, and returns success or one AppError.
#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace zek {

using Args = std::vector<std::string>;

Result<> install(Args args, std::string cache_dir);
Result<> search(Args args, std::string cache_dir);
Result<> update(Args args, std::string cache_dir);
Result<> remove(Args args, std::string cache_dir);
Result<> query(Args args, std::string cache_dir);
Result<> clear_cache(Args args, std::string cache_dir);

}  // namespace zek
