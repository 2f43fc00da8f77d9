// The console programmer's tests expect the texts of a Chinese system unless a
// test asks for English (--lang en): every run of this binary, in-process or
// started, has a Chinese locale, whatever the shell's.
#include <cstdlib>

namespace {

const bool chineseLocale = [] {
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    return true;
}();

} // namespace
