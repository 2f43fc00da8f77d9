// The port tools' tests: a run of steps, each a user's press or codes from
// the simulated ports with the lines it adds to the tool's list, and the wait
// for the list to hold exactly the lines so far.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace portsteps {

using Lines = std::vector<std::string>;

// Waits until the list box of another process holds exactly `lines`; on a
// timeout the failure shows what it holds beside what was expected.
testing::AssertionResult WaitListLines(HWND list, const Lines& lines, int timeoutMs);

// True once the thread of the list box (of another process) has handled
// every message posted to any of its windows before the call: a horizontal
// extent posted behind them and read back, then the old one put back.
bool PostedMessagesHandled(HWND list);

// One action of a user or of the simulated ports, and the lines it adds.
template <typename Button> struct Step {
    Button press;               // a button, or Button{} for codes
    std::vector<int32_t> codes; // port event codes the library reports
    Lines adds;                 // empty: the list must stay as it is
};

// Runs the steps on a started tool whose list holds `expected`: a press goes
// to press(button) (the clear button empties the list), codes to the run's
// port bench; after each step the list must hold exactly the lines so far.
template <typename Run, typename Button, typename Press>
void RunSteps(Run& run, Lines expected, const std::vector<Step<Button>>& steps, Button clear,
              Press press) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step<Button>& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        if (step.press != Button{}) {
            press(step.press);
            if (step.press == clear) expected.clear();
        } else {
            // Once the library's receipt covers the codes, every notice they
            // make has been posted to the window: what is posted behind them
            // is handled after them.
            uint64_t size = 0;
            ASSERT_TRUE(run.Ports().AppendCodes(step.codes, &size));
            ASSERT_TRUE(run.Ports().WaitSettled(size)) << "the library did not settle the codes";
            ASSERT_TRUE(PostedMessagesHandled(run.List()));
        }
        expected.insert(expected.end(), step.adds.begin(), step.adds.end());
        // A press that adds nothing has had its chance once the window has
        // handled what was posted behind it; so have codes, after the above.
        if (step.adds.empty() && step.press != Button{}) {
            ASSERT_TRUE(PostedMessagesHandled(run.List()));
        }
        ASSERT_TRUE(run.WaitLines(expected));
    }
}

} // namespace portsteps
