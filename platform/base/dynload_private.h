// Libraries opened with dlopen on first use: a table of function pointers filled from
// the library, or the reason it could not be.
#pragma once

#include <dlfcn.h>

#include <string>

namespace quillet::dynload {

template <class TTable>
struct TLoaded {
  TTable table;
  std::string name;
  std::string reason;  // dlerror()'s text when the library could not be loaded
};

inline std::string LastError(const char* fallback) {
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

}  // namespace quillet::dynload
