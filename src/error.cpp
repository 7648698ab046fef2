/*
 * Joins the failed names behind the given text; an empty list leaves it unchanged.
 */
#include "error.h"

namespace zek {

AppError failed_names_error(std::string_view what, const std::vector<std::string>& names) {
  std::string text(what);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return AppError(std::move(text));
}

}  // namespace zek
