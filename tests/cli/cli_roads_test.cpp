// Every road of morvane-cli against the reference model: runs drawn from a
// fixed seed, and the runs that once disagreed with it, kept as cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "roads/roads.h"

namespace {

const std::string kRoot = ROADS_ROOT;

// A fixed seed: the same runs on every machine, ten at a time.
TEST(Roads, FixedSeedAgreesWithTheModel) {
    const int runs = 300;
    const roads::Batch batch = roads::RunBatch(417, 0, runs, 10, CLI_BINARY, kRoot + "/fixed", true);
    EXPECT_EQ(batch.runs, runs);
    for (const std::string& failure : batch.failures) ADD_FAILURE() << failure;
    std::system(("rm -rf '" + kRoot + "/fixed'").c_str());
}

} // namespace
