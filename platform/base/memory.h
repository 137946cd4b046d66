// Giving freed heap memory back to the system.
#pragma once

namespace quillet {

/// Returns the whole free pages the allocator keeps to the system. Many small blocks freed
/// one after another (a long document's pages as they are written) otherwise stay with the
/// process while it goes on growing elsewhere.
void ReturnFreeMemory();

}  // namespace quillet
