// The package operations, one per operation flag. Each gets the package
// names of the command line, already checked (check_package_names), and the
// cache (locked when its row in COMMANDS says so), and returns success or
// one AppError. Any of them may end the run with a FatalStop (report.h):
// a message that cannot be written, an answer that cannot be read, a tool
// that cannot be started.
//
// A new operation is this signature here and one row of the COMMANDS table
// in main.cpp, which says what the entry point prepares for it.
#pragma once

#include <span>
#include <string>

#include "cache.h"
#include "error.h"

namespace zek {

using Names = std::span<const std::string>;

Result<> install(Names names, const Cache& cache);
Result<> search(Names names, const Cache& cache);
Result<> update(Names names, const Cache& cache);
Result<> remove(Names names, const Cache& cache);
Result<> query(Names names, const Cache& cache);
Result<> clear_cache(Names names, const Cache& cache);

}  // namespace zek
