// Output files that appear only when complete: the bytes go to a temporary file in the
// same directory, which is renamed over the name at the end. A failed or interrupted run
// leaves no partial file, and an earlier file of that name stays as it was.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Raises Exception "Could not write <path>: <reason>" on failure (nothing is left behind).
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Removes the temporary files still being written when SIGINT, SIGTERM or SIGHUP ends the
// process. Call once, before any thread writes.
void RemoveTemporaryFilesOnSignal();

}  // namespace quillet
