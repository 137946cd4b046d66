// The passwords of --encrypt, from the command line or from their files, checked against
// what the chosen encryption can hold before anything is made.
#pragma once

#include <string>

#include "driver/merge.h"

namespace quillet {

// Reads and checks both passwords of the options into user and owner. A file loses a
// UTF-8 byte-order mark and one final line end (LF or CRLF); a password that is no UTF-8,
// spans lines, or that the encryption cannot hold is a usage error naming its option,
// and an empty owner password too; an empty user password that was asked for brings a
// warning. Returns 0, kExitUsage, or kExitFailed when a file cannot be read; messages go
// to env.Err.
int ReadPasswords(const TQuilletOptions& o, const TRunEnvironment& env, std::u16string& user,
                  std::u16string& owner);

}  // namespace quillet
