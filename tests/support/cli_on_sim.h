// Fixtures for morvane-cli's tests: a temporary folder with its files, and
// the commands run in-process on the simulated bridge with the modelled clock
// taking the host waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim.h"

// What one run of the program gave.
struct CliRun {
    int status;
    std::string out, err;
};

// The whole file from its start; closes it.
std::string Slurp(FILE* file);
bool HasLine(const std::string& text, const std::string& line);
// The run for a failure message.
std::string Text(const CliRun& run);

// A fresh folder for each test under GoogleTest's TempDir() (in the build tree), removed
// afterwards.
class TestFolder : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) const;
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string Get(const std::string& name) const;
    // The folder's entries, as `ls -A` lists them.
    std::vector<std::string> Names() const;

    std::string dir_;
};

// The commands in-process on the simulated bridge; a protocol violation fails
// the test unless checkViolations_ is cleared.
class CliOnSim : public TestFolder {
  protected:
    void SetUp() override;
    void TearDown() override;
    void Attach(const std::string& lines);
    // Runs the command line; words naming files of the test folder start with '@'.
    CliRun Cli(std::vector<std::string> words);
    static kq417sim::TargetMemories Chip(uint32_t bridge = 0);

    bool checkViolations_ = true;
};
