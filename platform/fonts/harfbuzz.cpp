// Opens HarfBuzz and hb-subset once per process, on first use, and looks up the functions
// of the tables.
#include "platform/base/dynload_private.h"
#include "platform/base/exceptions.h"
#include "platform/fonts/harfbuzz_private.h"

namespace quillet::harfbuzz {

namespace {

const char* gHarfBuzzName = "libharfbuzz.so.0";
const char* gSubsetName = "libharfbuzz-subset.so.0";

using dynload::Find;
using dynload::Load;
using dynload::TLoaded;

// For hb_shape this expands to Find(handle, "hb_shape", table.hb_shape, reason), so the symbol
// looked up and the field filled cannot differ.
#define QUILLET_HARFBUZZ_FIND(name) Find(handle, #name, table.name, reason);

void FillFunctions(void* handle, TFunctions& table, std::string& reason) {
  QUILLET_HARFBUZZ_FUNCTIONS(QUILLET_HARFBUZZ_FIND)
}

void FillSubsetFunctions(void* handle, TSubsetFunctions& table, std::string& reason) {
  QUILLET_HARFBUZZ_SUBSET_FUNCTIONS(QUILLET_HARFBUZZ_FIND)
}

#undef QUILLET_HARFBUZZ_FIND

const TLoaded<TFunctions>& HarfBuzz() {
  // C++ runs this initialiser once even when threads race here; a result with a reason is kept
  // too, so the load is not retried.
  static const TLoaded<TFunctions> loaded = Load(gHarfBuzzName, FillFunctions);
  return loaded;
}

template <class TTable>
const TTable& TableOrThrow(const TLoaded<TTable>& loaded) {
  // An empty reason is the only sign of success.
  if (!loaded.reason.empty())
    throw ELibraryLoadError("Cannot load " + loaded.name + ": " + loaded.reason);
  return loaded.table;
}

}  // namespace

const TFunctions& Functions() { return TableOrThrow(HarfBuzz()); }

const TSubsetFunctions& SubsetFunctions() {
  // Raises HarfBuzz's own load error first, leaving the static below uninitialised.
  Functions();
  static const TLoaded<TSubsetFunctions> loaded = Load(gSubsetName, FillSubsetFunctions);
  return TableOrThrow(loaded);
}

std::string VersionText() {
  const TLoaded<TFunctions>& loaded = HarfBuzz();
  // Bypasses TableOrThrow to return the failure as text, before the function pointer is used.
  if (!loaded.reason.empty()) return "not loaded: " + loaded.reason;
  return loaded.table.hb_version_string();
}

// Stores only the pointers, so both strings must live until the loads read them.
void SetLibraryNamesForTest(const char* AHarfBuzz, const char* ASubset) {
  gHarfBuzzName = AHarfBuzz;
  gSubsetName = ASubset;
}

}  // namespace quillet::harfbuzz
