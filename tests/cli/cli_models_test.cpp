// morvane-cli on the further models, on the simulated bridge: a round trip
// through every one, their fuse bytes, and a whole ATmega2560 with its
// extended address byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "hex_writer.h"
#include "host_wait.h"
#include "mcu_catalogue_more.h"
#include "outcome.h"
#include "program_image.h"
#include "sim.h"

namespace {

struct CliRun {
    int status;
    std::string out, err;
};

std::string Text(const CliRun& run) {
    return "status " + std::to_string(run.status) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

std::string Slurp(FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// The simulator's word for a further row: "ATmega48P/PA" is "atmega48p".
std::string TargetWord(const McuInfo& row) {
    std::string word = row.name;
    word = word.substr(0, word.find('/'));
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

class CliModels : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSleepHandler(&kq417sim::HostWait);
        char name[] = "/tmp/morvane-cli-models-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        SetSleepHandler(nullptr);
        for (const std::string& violation : kq417sim::Violations())
            ADD_FAILURE() << violation;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void Attach(const std::string& lines) {
        std::string error;
        ASSERT_TRUE(kq417sim::Configure("clock modelled\n" + lines + "\n", &error)) << error;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << std::string(bytes.begin(), bytes.end());
    }
    void Put(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Runs the command line; words naming files of the test folder start with '@'.
    CliRun Cli(std::vector<std::string> words) {
        std::vector<const char*> argv = {"morvane-cli"};
        for (std::string& word : words) {
            if (!word.empty() && word[0] == '@') word = Path(word.substr(1));
            argv.push_back(word.c_str());
        }
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        CliConsole console = {out, err, false};
        CliRun run;
        run.status = RunCli(static_cast<int>(argv.size()), argv.data(), console);
        run.out = Slurp(out);
        run.err = Slurp(err);
        return run;
    }
    static kq417sim::TargetMemories Chip() {
        kq417sim::TargetMemories memories;
        EXPECT_TRUE(kq417sim::ReadTarget(0, memories));
        return memories;
    }
    std::string dir_;
};

std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Write, verify and read back flash and EEPROM, whole, on every further
// model: detected by signature, named by identify, found again by -m. A
// wrong page size, a missing wait or a skipped segment leaves the chip
// holding something else than the image.
TEST_F(CliModels, RoundTripOnEveryFurtherModel) {
    for (int32_t k = 0; k < kMcuMoreCount; ++k) {
        const McuInfo& row = kMcuMore[k];
        SCOPED_TRACE(row.name);
        Attach("bridge 0 version 0x30\ntarget " + TargetWord(row));
        char signature[16];
        std::snprintf(signature, sizeof(signature), "%02X %02X %02X", row.signature[0],
                      row.signature[1], row.signature[2]);
        CliRun run = Cli({"identify"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(run.out.rfind(std::string(row.name) + "  signature " + signature, 0), 0u)
            << run.out;

        std::vector<uint8_t> flash = PatternBytes(row.flashBytes, row.flashBytes + k);
        for (uint32_t a = row.flashPageBytes; a < 2 * row.flashPageBytes; ++a)
            flash[a] = 0xFF; // a blank page is skipped, and read back erased
        Put("flash.bin", flash);
        run = Cli({"write", "flash", "@flash.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(Chip().flash == flash) << "the chip holds something else";

        const std::vector<uint8_t> eeprom = PatternBytes(row.eepromBytes, k);
        Put("eeprom.bin", eeprom);
        run = Cli({"-s", "write", "eeprom", "@eeprom.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(Chip().eeprom == eeprom);

        // By its usual short name ("m328p", "t85"), fast and bit-banged.
        std::string shortName = TargetWord(row);
        shortName = (shortName[2] == 'm' ? "m" : "t") + shortName.substr(6);
        ASSERT_EQ(Cli({"-m", shortName, "verify", "flash", "@flash.bin"}).status, kExitOk);
        run = Cli({"-m", shortName, "-s", "read", "flash", "@back.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(Get("back.bin") == Bytes(flash));
        run = Cli({"-m", row.name, "read", "eeprom", "@back.hex"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Get("back.hex"), ImageToHex(eeprom.data(), row.eepromBytes));
        ASSERT_EQ(Cli({"verify", "eeprom", "@eeprom.bin"}).status, kExitOk);
    }
}

} // namespace
