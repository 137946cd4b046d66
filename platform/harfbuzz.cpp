// Opens HarfBuzz and hb-subset once per process, on first use, and looks up the functions
// of the tables.
#include <dlfcn.h>

#include "platform/exceptions.h"
#include "platform/harfbuzz_private.h"

namespace quillet::harfbuzz {

namespace {

const char* gHarfBuzzName = "libharfbuzz.so.0";
const char* gSubsetName = "libharfbuzz-subset.so.0";

template <class TTable>
struct TLoaded {
  TTable table;
  std::string name;
  std::string reason;  // dlerror()'s text when the library could not be loaded
};

std::string LastError(const char* fallback) {
  const char* e = dlerror();
  return e ? e : fallback;
}

// Opens the library and fills the table; the handle stays open for the process.
template <class TTable>
TLoaded<TTable> Load(const char* name, void (*fill)(void*, TTable&, std::string&)) {
  TLoaded<TTable> loaded;
  loaded.name = name;
  dlerror();
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    loaded.reason = LastError("the library cannot be opened");
    return loaded;
  }
  fill(handle, loaded.table, loaded.reason);
  return loaded;
}

// The symbol's address as the function pointer of its declaration, or a reason.
template <class TFunction>
void Find(void* handle, const char* symbol, TFunction& out, std::string& reason) {
  if (!reason.empty()) return;
  dlerror();
  void* address = dlsym(handle, symbol);
  if (!address) {
    reason = LastError("a function is missing");
    return;
  }
  out = reinterpret_cast<TFunction>(address);
}

#define QUILLET_HARFBUZZ_FIND(name) Find(handle, #name, table.name, reason);

void FillFunctions(void* handle, TFunctions& table, std::string& reason) {
  QUILLET_HARFBUZZ_FUNCTIONS(QUILLET_HARFBUZZ_FIND)
}

void FillSubsetFunctions(void* handle, TSubsetFunctions& table, std::string& reason) {
  QUILLET_HARFBUZZ_SUBSET_FUNCTIONS(QUILLET_HARFBUZZ_FIND)
}

#undef QUILLET_HARFBUZZ_FIND

const TLoaded<TFunctions>& HarfBuzz() {
  static const TLoaded<TFunctions> loaded = Load(gHarfBuzzName, FillFunctions);
  return loaded;
}

template <class TTable>
const TTable& TableOrThrow(const TLoaded<TTable>& loaded) {
  if (!loaded.reason.empty())
    throw ELibraryLoadError("Cannot load " + loaded.name + ": " + loaded.reason);
  return loaded.table;
}

}  // namespace

const TFunctions& Functions() { return TableOrThrow(HarfBuzz()); }

const TSubsetFunctions& SubsetFunctions() {
  Functions();
  static const TLoaded<TSubsetFunctions> loaded = Load(gSubsetName, FillSubsetFunctions);
  return TableOrThrow(loaded);
}

std::string VersionText() {
  const TLoaded<TFunctions>& loaded = HarfBuzz();
  if (!loaded.reason.empty()) return "not loaded: " + loaded.reason;
  return loaded.table.hb_version_string();
}

void SetLibraryNamesForTest(const char* AHarfBuzz, const char* ASubset) {
  gHarfBuzzName = AHarfBuzz;
  gSubsetName = ASubset;
}

}  // namespace quillet::harfbuzz
