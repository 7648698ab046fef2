// The package operations, one per operation flag. Each gets the package
// names of the command line, already checked (check_package_names), and the
// cache (locked when its row in COMMANDS says so), and returns success or
// one AppError. Those that reach the AUR get the run's settings, its Aur and
// the tools too. Any of them may end the run with a FatalStop (report.h): a
// message that cannot be written, an answer that cannot be read, a tool that
// cannot be started; and those that reach the AUR with WorkStopped (error.h),
// when an interrupt stops the run.
//
// A new operation is this signature here and one row of the COMMANDS table
// in main.cpp, which says what the entry point prepares for it.
#pragma once

#include <span>
#include <string>

#include "aur.h"
#include "cache.h"
#include "error.h"
#include "settings.h"
#include "tools.h"

namespace zek {

using Names = std::span<const std::string>;

Result<> install(Names names, const Cache& cache, const Settings& settings, Aur& aur, Tools& tools);
Result<> search(Names names, const Cache& cache, const Settings& settings, Aur& aur, Tools& tools);
Result<> update(Names names, const Cache& cache, const Settings& settings, Aur& aur, Tools& tools);
Result<> remove(Names names, const Cache& cache);
Result<> query(Names names, const Cache& cache);
Result<> clear_cache(Names names, const Cache& cache);

}  // namespace zek
