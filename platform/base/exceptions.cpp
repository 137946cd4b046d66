/*
 * Turns a failed QUILLET_ASSERT into an exception naming the condition, file and line.
 */
#include "platform/base/exceptions.h"

#include "platform/base/format.h"

namespace quillet {

void AssertionFailed(const char* what, const char* file, int line) {
  throw EAssertionFailed(Format("Assertion failed: %s (%s, line %d)", what, file, line));
}

}  // namespace quillet
