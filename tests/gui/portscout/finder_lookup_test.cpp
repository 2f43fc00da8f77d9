// PortScout's two lookups over COM1 to COM20: by opening each port and asking
// about the handle, and by asking about each port's device path.
#include <gtest/gtest.h>

#include "pt_scenario.h"
#include "scout_run.h"

namespace {

using scout::Lines;

struct LookupCase {
    const char* name;
    const char* scenario;
    Lines byHandle; // after the header
    Lines byName;   // after the header
};

const LookupCase kLookups[] = {
    // COM2 and COM7..19 are absent, COM3 and COM5 are plain ports, COM6 is a
    // KQ417 port held by another program, COM21 is beyond the lookups.
    {"MixedPorts",
     "ports=1,3,4,5,6,20,21;kq417=1,4,6,20,21;busy=6",
     {"COM1", "COM4", "COM20"},
     {"COM1", "COM4", "COM6", "COM20"}},
    {"NoKq417Port", "ports=1,3,5;kq417=", {}, {}},
    {"NoPortAtAll", "ports=", {}, {}},
    // Any nonzero answer is a yes, also one whose low half is zero.
    {"YesWithZeroLowHalf", "ports=2,4;kq417=4;yes=0x10000", {"COM4"}, {"COM4"}},
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, HandleThenNameLookupList) {
    const LookupCase& c = GetParam();
    scout::Run run;
    ASSERT_TRUE(run.Start(c.scenario));
    Lines expected = {scout::kHandleHeader};
    expected.insert(expected.end(), c.byHandle.begin(), c.byHandle.end());
    run.Press(scout::kByHandle);
    ASSERT_TRUE(run.WaitLines(expected));

    // Every port the lookup opened is closed again: a program that wants a
    // port for itself alone gets it. Absent and busy ports do not open.
    ptsim::Scenario s;
    std::string item;
    ptsim::ParseScenario(c.scenario, s, item);
    for (int n = 1; n <= 21; ++n) {
        std::string path = "\\\\.\\COM" + std::to_string(n);
        HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        bool opens = s.Exists(n) && !s.IsBusy(n);
        EXPECT_EQ(port != INVALID_HANDLE_VALUE, opens) << path << " error " << GetLastError();
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }

    expected.push_back(scout::kNameHeader);
    expected.insert(expected.end(), c.byName.begin(), c.byName.end());
    run.Press(scout::kByName);
    EXPECT_TRUE(run.WaitLines(expected));
}

INSTANTIATE_TEST_SUITE_P(PortScout, Lookup, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<LookupCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
