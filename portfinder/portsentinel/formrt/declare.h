// Functions of named libraries, declared in a code module and bound by name
// at their first call (LoadLibraryA and GetProcAddress, kept afterwards). A
// library or function that cannot be found is a run-time error naming it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace formrt {

class DeclaredProc {
  public:
    constexpr DeclaredProc(const char* library, const char* name)
        : library_(library), name_(name) {}
    // The function's address, bound at the first call. Any thread.
    FARPROC Address();

  private:
    const char* library_;
    const char* name_;
    std::atomic<FARPROC> address_{nullptr};
};

// A declared function with the standard calling convention. A declared
// result narrower than 32 bits reads only that many low bits of the 32-bit
// result that the function returns.
template <typename Result, typename... Args> class Declare {
  public:
    constexpr Declare(const char* library, const char* name) : proc_(library, name) {}

    Result operator()(Args... args) {
        using Machine =
            std::conditional_t<std::is_integral_v<Result> && sizeof(Result) < 4, uint32_t, Result>;
        using Function = Machine(WINAPI*)(Args...);
        auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(proc_.Address()));
        return static_cast<Result>(function(args...));
    }

  private:
    DeclaredProc proc_;
};

} // namespace formrt
