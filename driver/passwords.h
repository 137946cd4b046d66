// The passwords of --encrypt, from the command line or from their files, checked against
// what the chosen encryption can hold before anything is made.
#pragma once

#include <memory>
#include <string>

#include "driver/merge.h"
#include "pdf/security/pdfencryption.h"

namespace quillet {

// Reads and checks both passwords of the options into user and owner. A file loses a
// UTF-8 byte-order mark and one final line end (LF or CRLF); a password that is no UTF-8,
// spans lines, or that the encryption cannot hold is a usage error naming its option,
// and an empty owner password too; an empty user password that was asked for brings a
// warning. Returns 0, kExitUsage, or kExitFailed when a file cannot be read; messages go
// to env.Err.
int ReadPasswords(const TQuilletOptions& o, const TRunEnvironment& env, std::u16string& user,
                  std::u16string& owner);

// The handler of the options' encryption, made from the passwords ReadPasswords reads
// (which are wiped then); the same status and messages.
int MakeEncryption(const TQuilletOptions& o, const TRunEnvironment& env,
                   std::shared_ptr<const TPdfEncryption>& encryption);

}  // namespace quillet
