// Run-time errors of the form runtime. Nothing in a form program catches
// them: the runtime shows the error in a message box and ends the program,
// with the error's number as the exit code.
#pragma once

#include <string>

namespace formrt {

enum RuntimeError {
    kErrorFileNotFound = 1,  // a declared function's library cannot be loaded
    kErrorEntryNotFound = 2, // the library has no function of that name
    kErrorNoSuchControl = 3, // the form has no control of that name
};

// The title that run-time errors show, set by RunProgram.
void SetApplicationTitle(const char* title);

// Shows the error and ends the process. Any thread.
[[noreturn]] void RaiseError(RuntimeError error, const std::string& what);

// The message of a run-time error (code page 936).
std::string ErrorMessage(RuntimeError error, const std::string& what);

} // namespace formrt
