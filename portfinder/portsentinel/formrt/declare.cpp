#include "declare.h"

#include <string>

#include "runtime_error.h"

namespace formrt {

FARPROC DeclaredProc::Address() {
    FARPROC address = address_.load();
    if (address != nullptr) return address;
    HMODULE library = LoadLibraryA(library_);
    if (library == nullptr) RaiseError(kErrorFileNotFound, library_);
    address = GetProcAddress(library, name_);
    if (address == nullptr) RaiseError(kErrorEntryNotFound, std::string(library_) + " " + name_);
    // The library stays loaded: the binding is kept for the whole run.
    address_.store(address);
    return address;
}

} // namespace formrt
