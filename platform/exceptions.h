// Exception classes shared by every subsystem. Messages are the system's own texts.
#pragma once

#include <stdexcept>
#include <string>

namespace quillet {

// Base of every error the system raises on purpose.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
};

// A bad argument given to the PDF engine.
class EPdfInvalidValue : public Exception {
 public:
  using Exception::Exception;
};

// A PDF engine call made in a wrong state.
class EPdfInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// A ZIP archive that cannot be read.
class EZipReadError : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to a number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An object of the wrong kind where a given kind is expected.
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

// A state that the engine's own calls never produce.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// A shared library opened on first use that cannot be loaded or lacks a function.
class ELibraryLoadError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EAssertionFailed with the place when cond is false.
#define QUILLET_ASSERT(cond)                                            \
  do {                                                                  \
    if (!(cond)) ::quillet::AssertionFailed(#cond, __FILE__, __LINE__); \
  } while (0)

[[noreturn]] void AssertionFailed(const char* what, const char* file, int line);

}  // namespace quillet
