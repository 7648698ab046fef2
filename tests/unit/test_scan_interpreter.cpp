#include <gtest/gtest.h>

#include "scan/interpreter.h"

namespace zek {
namespace {}  // namespace
}  // namespace zek
