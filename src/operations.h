// The package operations, one per operation flag. Each gets the package
// names of the command line, already checked (check_package_names), and the
// cache folder, and returns success or one AppError.
//
// A new operation is this signature here and one row of the COMMANDS table
// in main.cpp, which says what the entry point prepares for it.
#pragma once

#include <span>
#include <string>

#include "error.h"

namespace zek {

using Names = std::span<const std::string>;

Result<> install(Names names, const std::string& cache_dir);
Result<> search(Names names, const std::string& cache_dir);
Result<> update(Names names, const std::string& cache_dir);
Result<> remove(Names names, const std::string& cache_dir);
Result<> query(Names names, const std::string& cache_dir);
Result<> clear_cache(Names names, const std::string& cache_dir);

}  // namespace zek
