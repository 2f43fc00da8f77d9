// A fixture for engine tests on the simulated bridge: bridge 0 with a chosen
// target, opened with the stream mode set, the modelled clock taking the
// engine's host waits, and no protocol violation allowed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "morvane_engine.h"
#include "host_wait.h"
#include "sim.h"

class SimBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSleepHandler(&kq417sim::HostWait);
        g_deviceIndex = 0;
        g_fastSerialMode = 0;
        g_mcuIndex = 0;
    }
    void TearDown() override {
        SetSleepHandler(nullptr);
        for (const std::string& violation : kq417sim::Violations())
            ADD_FAILURE() << violation;
    }
    // targetLines: scenario lines for bridge 0 (a "target" line and its settings).
    void Attach(const std::string& targetLines, uint32_t version = 0x30,
                const std::string& globalLines = "") {
        std::string error;
        ASSERT_TRUE(kq417sim::Configure("clock modelled\n" + globalLines + "\nbridge 0 version " +
                                            std::to_string(version) + "\n" + targetLines + "\n",
                                        &error))
            << error;
        ASSERT_TRUE(kq417sim::OpenForTest(0, version >= 48 ? 0x81 : 0));
    }
    static uint64_t Calls(kq417sim::Function function) {
        return kq417sim::GetCounters().of(function);
    }
};
