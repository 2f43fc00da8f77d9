// Shared set-up for the simulator's tests: a scenario on the modelled clock,
// host waits routed to it, and helpers that talk to a target through the
// engine's transfers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_streams.h"
#include "morvane_engine.h"
#include "host_wait.h"
#include "identify.h"
#include "kq417dll.h"
#include "mcu_catalogue.h"
#include "sim.h"
#include "mcu_rows.h"

using Bytes = std::vector<uint8_t>;

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { SetSleepHandler(&kq417sim::HostWait); }
    void TearDown() override { SetSleepHandler(nullptr); }

    void Load(const std::string& scenario) {
        std::string error;
        ASSERT_TRUE(kq417sim::Configure("clock modelled\n" + scenario + "\n", &error)) << error;
    }
    // Bridge 0 opened (stream mode set) with one target, identified and in
    // programming mode.
    void Programming(const std::string& model, int32_t mcuIndex, const std::string& extra = "") {
        Load("bridge 0\ntarget " + model + "\n" + extra);
        ASSERT_TRUE(kq417sim::OpenForTest(0));
        g_deviceIndex = 0;
        g_mcuIndex = mcuIndex;
        ASSERT_EQ(IdentifyMcu(), kResultOk);
    }
    // One ATmega instruction through the hardware stream; the reply bytes.
    static Bytes Avr(Bytes instruction) {
        EXPECT_EQ(AvrTransfer(0, static_cast<uint32_t>(instruction.size()), instruction.data(), 1),
                  1);
        return instruction;
    }
    static uint8_t AvrRead(uint8_t a, uint8_t b, uint8_t c) { return Avr({a, b, c, 0x00})[3]; }
    static uint8_t At89Read(uint8_t a, uint8_t b, uint8_t c) {
        const uint8_t out[3] = {a, b, c};
        uint8_t in = 0;
        EXPECT_EQ(At89Exchange(0, 3, out, 1, &in), 1);
        return in;
    }
    static void At89(const Bytes& bytes) {
        EXPECT_EQ(At89Send(0, static_cast<uint32_t>(bytes.size()), bytes.data()), 1);
    }
    static void ExpectNoViolation() {
        for (const std::string& violation : kq417sim::Violations())
            ADD_FAILURE() << violation;
    }
};
