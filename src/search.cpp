#include "aur.h"
#include "operations.h"
#include "report.h"

namespace zek {

// Search keeps nothing: the AUR's answers come one by one, in order, each
// found out ahead of its turn in a private folder that is gone again by
// then.
Result<> search(Names names, const Cache&, const Settings&, Aur& aur, Tools&) {
  aur.look_up_ahead(names);
  for (size_t turn = 0; turn < names.size(); ++turn) {
    auto found = aur.has_package(turn);
    if (!found) return found.error();
    print_out(names[turn] + (*found ? " is in the AUR\n" : " does not exist in the AUR\n"));
  }
  return {};
}

}  // namespace zek
