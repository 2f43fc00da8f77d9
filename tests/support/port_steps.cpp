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

bool PostedMessagesHandled(HWND list) {
    const WPARAM old = static_cast<WPARAM>(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0));
    // Posted messages of a thread are taken in the order they were posted.
    for (WPARAM extent : {old + 417, old}) {
        if (!PostMessageA(list, LB_SETHORIZONTALEXTENT, extent, 0)) return false;
        if (!drive::WaitUntil([&] {
                return static_cast<WPARAM>(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0)) ==
                       extent;
            }))
            return false;
    }
    return true;
}

} // namespace portsteps
