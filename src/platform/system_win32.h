// What the Windows halves share of the system itself: functions bound at run
// time from a system DLL, and the texts of the system's error codes.
#pragma once

#include <windows.h>

#include <string>

namespace elvano::platform {

// Binds `function` to the function `name` of `module`, looked up at run time
// so that the program imports nothing it may not find (a newer function, a
// DLL loaded at first use). False, and `function` null, when the module is
// null or lacks it.
template <class Function>
bool BindFunction(HMODULE module, const char* name, Function& function) {
  function =
      module == nullptr
          ? nullptr
          : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

// One function for BindSystemFunctions: its name, and where its address goes.
template <class Function>
struct Binding {
  const char* name;
  Function& function;
};
template <class Function>
Binding(const char*, Function&) -> Binding<Function>;

// Loads the DLL `dll` from the system folder alone (a DLL of the same name
// beside the program or in the current folder is never loaded) and binds
// each function of `bindings`. False when the DLL or one of them is missing.
template <class... Function>
bool BindSystemFunctions(const wchar_t* dll, Binding<Function>... bindings) {
  const HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module != nullptr && (BindFunction(module, bindings.name, bindings.function) && ...);
}

// Whether the system's text for an error keeps its closing full stop.
enum class FullStop { Drop, Keep };

// The system's text for the error code `error` (GetLastError, a WSA or
// registry code), in UTF-8, looked up first in the message table of
// `messages` when given; without its trailing line end and spaces, and
// without its full stop unless `full_stop` keeps it. Empty when the system
// has no text for it.
std::string SystemErrorText(unsigned long error, HMODULE messages = nullptr,
                            FullStop full_stop = FullStop::Drop);

// "<what> failed with error <error>": the code alone, where its number is
// what the error texts have always given.
std::string FailedWithError(const std::string& what, unsigned long error);

}  // namespace elvano::platform
