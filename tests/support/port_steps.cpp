#include "port_steps.h"

#include "winedrive.h"

namespace portsteps {

testing::AssertionResult WaitListLines(HWND list, const Lines& lines, int timeoutMs) {
    Lines got;
    if (drive::WaitUntil([&] { return (got = drive::ListItems(list)) == lines; }, timeoutMs))
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "list holds " << got.size() << " lines, expected " << lines.size() << ":";
    for (size_t i = 0; i < got.size() || i < lines.size(); ++i)
        failure << "\n  [" << i << "] " << (i < got.size() ? got[i] : "<none>") << " | "
                << (i < lines.size() ? lines[i] : "<none>");
    return failure;
}

} // namespace portsteps
