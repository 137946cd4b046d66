// Exception classes shared by every subsystem. Messages are the system's own texts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillet {

/// Where an error arose, beside its message, so that callers (a server's error body, a
/// binding's exception fields) need not parse the text. Each field is set where it is
/// known; an empty string or a negative number means unknown.
struct TErrorContext {
  std::string Kind;     ///< "template", "data", "pdf", "zip", "io", ... ; empty: not said
  std::string File;     ///< the file the error is about (the template, the data file)
  std::string Entry;    ///< the package entry (content.xml, styles.xml, Pictures/a.png)
  int64_t Line = -1;    ///< line from 1 in the entry or file
  int64_t Column = -1;  ///< byte column from 1
  int64_t Offset = -1;  ///< byte offset from 0
  int64_t Record = -1;  ///< data record number from 1
  int Errno = 0;        ///< the system's error number, 0 when none
};

/// Base of every error the system raises on purpose.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  Exception(const std::string& msg, TErrorContext context)
      : std::runtime_error(msg), context_(std::move(context)) {}
  /// What is known of where the error arose.
  const TErrorContext& Context() const noexcept { return context_; }
  /// For handlers that add what they know before the error goes on.
  TErrorContext& Context() noexcept { return context_; }

 private:
  TErrorContext context_;
};

/// A bad argument given to the PDF engine.
class EPdfInvalidValue : public Exception {
 public:
  using Exception::Exception;
};

/// A PDF engine call made in a wrong state.
class EPdfInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

/// A ZIP archive that cannot be read.
class EZipReadError : public Exception {
 public:
  using Exception::Exception;
};

/// A text that does not convert to a number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

/// An object of the wrong kind where a given kind is expected.
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

/// A state that the engine's own calls never produce.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

/// A shared library opened on first use that cannot be loaded or lacks a function.
class ELibraryLoadError : public Exception {
 public:
  using Exception::Exception;
};

/// A font that cannot be subset: the caller embeds the whole font instead.
class EFontSubsetError : public Exception {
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
