// IdentifyMcu on the simulated targets.
#include <string>
#include <vector>

#include "catalogue_pairs.h"
#include "identify.h"
#include "mcu_signatures.h"
#include "sim_fixture.h"
#include "targets.h"
#include "mcu_rows.h"

namespace {

using kq417sim::Function;

struct Case {
    std::string name;
    std::string target; // scenario lines
    int32_t selected;
    EngineResult result;
    int32_t indexAfter;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (int32_t i = 1; i < kMcuCount; ++i) {
        const std::string model = SimulatorModelName(i);
        cases.push_back({"fixed " + model, "target " + model, i, kResultOk, i});
        if (i <= kMcuLastAvr)
            cases.push_back({"auto " + model, "target " + model, kMcuAuto, kResultOk, i});
    }
    const std::vector<Case> more = {
        {"auto, signature not in the list", "target atmega " MCU_SIGNATURE_NOT_IN_MORVANE_LIST,
         kMcuAuto, kResultUnsupported, kMcuAuto},
        {"auto, an ATmega328P: none of the list's rows", "target atmega328p", kMcuAuto,
         kResultUnsupported, kMcuAuto},
        {"auto, first signature byte wrong", "target atmega 1F9403", kMcuAuto, kResultWrongModel,
         kMcuAuto},
        {"fixed, first signature byte wrong", "target atmega 1F9403", kMega16, kResultWrongModel,
         kMega16},
        {"MEGA16 selected, ATmega32 attached", "target atmega32", kMega16, kResultWrongModel,
         kMega16},
        {"MEGA8535 selected, ATmega8515 attached", "target atmega8515", kMega8535,
         kResultWrongModel, kMega8535},
        {"enable echo 0x52", "target atmega16\nenable-echo 0x52", kMega16, kResultNoAnswer,
         kMega16},
        {"no target, ATmega", "target none", kMcuAuto, kResultNoAnswer, kMcuAuto},
        {"no target, AT89S52", "target none", kMcuAt89S52, kResultNoAnswer, kMcuAt89S52},
        {"target stopped answering", "target atmega16\nsilent", kMega16, kResultNoAnswer, kMega16},
        {"AT89S51 selected, AT89S52 attached", "target at89s52", kMcuAt89S51, kResultWrongModel,
         kMcuAt89S51},
        {"AT89S52 selected, AT89S51 attached", "target at89s51", kMcuAt89S52, kResultWrongModel,
         kMcuAt89S52},
        {"AT89S51 selected, ATmega attached", "target atmega16", kMcuAt89S51, kResultNoAnswer,
         kMcuAt89S51},
        {"AT89S5x, first signature byte wrong", "target at89 1F5206", kMcuAt89S52, kResultNoAnswer,
         kMcuAt89S52},
        {"AT89S5x, last signature byte wrong", "target at89 1E5207", kMcuAt89S52, kResultWrongModel,
         kMcuAt89S52},
        {"AT89S5x, enable answered otherwise", "target at89s52\nenable-echo 0x68", kMcuAt89S52,
         kResultNoAnswer, kMcuAt89S52},
        {"MEGA16 selected, AT89S52 attached", "target at89s52", kMega16, kResultNoAnswer, kMega16},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

class Identify : public SimBridge {};

TEST_F(Identify, TableOfTargetsAndChoices) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Attach(c.target);
        g_mcuIndex = c.selected;
        EXPECT_EQ(IdentifyMcu(), c.result);
        EXPECT_EQ(g_mcuIndex.load(), c.indexAfter);
    }
}

TEST_F(Identify, WrongModelStopsAfterTheSecondSignatureRead) {
    Attach("target atmega32");
    g_mcuIndex = kMega16;
    EXPECT_EQ(IdentifyMcu(), kResultWrongModel);
    EXPECT_EQ(Calls(Function::WriteRead), 3u) << "enable and two signature reads";
}

TEST_F(Identify, FastSerialModeStillBitBangs) {
    Attach("target atmega16");
    g_fastSerialMode = 1;
    g_mcuIndex = kMcuAuto;
    EXPECT_EQ(IdentifyMcu(), kResultOk);
    EXPECT_EQ(g_mcuIndex.load(), kMega16);
    EXPECT_EQ(Calls(Function::StreamSPI4), 0u);
    EXPECT_EQ(Calls(Function::WriteRead), 4u);
}

TEST_F(Identify, WaitsBeforeTheProgrammingEnable) {
    Attach("target atmega16");
    g_mcuIndex = kMega16;
    const uint64_t start = kq417sim::NowNs();
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    EXPECT_GE(kq417sim::NowNs() - start, 200000000u);
    EXPECT_EQ(kq417sim::GetCounters().hostWaitNs, 200000000u);

    Attach("target at89s52");
    g_mcuIndex = kMcuAt89S52;
    ASSERT_EQ(IdentifyMcu(), kResultOk);
    EXPECT_EQ(kq417sim::GetCounters().hostWaitNs, 121000000u);
}

TEST_F(Identify, AFailedCallAtEachStepGivesTransferFailed) {
    struct Family {
        const char* target;
        int32_t selected;
        int calls; // hold, pulse (2), enable, three signature reads; AT89: one pulse fewer
    };
    for (const Family& family :
         {Family{"target atmega16", 2, 7}, Family{"target at89s52", kMcuAt89S52, 6}}) {
        for (int failing = 1; failing <= family.calls; ++failing) {
            SCOPED_TRACE(std::string(family.target) + ", failing call " + std::to_string(failing));
            Attach(family.target, 0x30, "fail-call " + std::to_string(failing));
            g_mcuIndex = family.selected;
            EXPECT_EQ(IdentifyMcu(), kResultTransferFailed);
            EXPECT_EQ(kq417sim::GetCounters().calls, static_cast<uint64_t>(failing));
            EXPECT_EQ(g_mcuIndex.load(), family.selected);
        }
    }
}

TEST_F(Identify, AShortReadCountIsATransferFailure) {
    Attach("target atmega16", 0x30, "read-count 2 -1");
    g_mcuIndex = kMcuAuto;
    EXPECT_EQ(IdentifyMcu(), kResultTransferFailed);
    EXPECT_EQ(g_mcuIndex.load(), kMcuAuto);
}

} // namespace
