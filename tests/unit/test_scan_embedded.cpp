#include <gtest/gtest.h>

#include "scan/embedded.h"

namespace zek {
namespace {}  // namespace
}  // namespace zek
