#include "cli_on_sim.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli_run.h"
#include "host_wait.h"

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

bool HasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

std::string Text(const CliRun& run) {
    return "status " + std::to_string(run.status) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

void TestFolder::SetUp() {
    std::string name = ::testing::TempDir() + "morvane-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(&name[0]), nullptr) << name;
    dir_ = name;
}

void TestFolder::TearDown() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

void TestFolder::Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
}

void TestFolder::Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    Put(name, std::string(bytes.begin(), bytes.end()));
}

std::string TestFolder::Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> TestFolder::Names() const {
    std::vector<std::string> names;
    FILE* list = popen(("ls -A '" + dir_ + "'").c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof(line), list) != nullptr)
        names.push_back(std::string(line, std::strlen(line) - 1));
    pclose(list);
    return names;
}

void CliOnSim::SetUp() {
    SetSleepHandler(&kq417sim::HostWait);
    TestFolder::SetUp();
}

void CliOnSim::TearDown() {
    SetSleepHandler(nullptr);
    if (checkViolations_)
        for (const std::string& violation : kq417sim::Violations())
            ADD_FAILURE() << violation;
    TestFolder::TearDown();
}

void CliOnSim::Attach(const std::string& lines) {
    std::string error;
    ASSERT_TRUE(kq417sim::Configure("clock modelled\n" + lines + "\n", &error)) << error;
}

CliRun CliOnSim::Cli(std::vector<std::string> words) {
    std::vector<const char*> argv = {"morvane-cli"};
    for (std::string& word : words) {
        if (!word.empty() && word[0] == '@') word = Path(word.substr(1));
        argv.push_back(word.c_str());
    }
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const CliConsole console = {out, err, false};
    CliRun run;
    run.status = RunCli(static_cast<int>(argv.size()), argv.data(), console);
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
}

kq417sim::TargetMemories CliOnSim::Chip(uint32_t bridge) {
    kq417sim::TargetMemories memories;
    EXPECT_TRUE(kq417sim::ReadTarget(bridge, memories));
    return memories;
}
