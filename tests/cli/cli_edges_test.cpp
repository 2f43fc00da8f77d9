// The real morvane-cli at its edges: closed pipes, Ctrl+C at each phase of a
// job, backups that restore what they were taken from, a bridge held by
// another program, numbers on the command line, the EEPROM that a chip erase
// clears, and messages that name their cause. Every run is a process of its
// own on a scenario whose dump shows what the chip holds afterwards; the next
// run of a test starts from that chip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_on_sim.h"
#include "dump.h"
#include "hex_image.h"
#include "hex_writer.h"
#include "mcu_signatures.h"
#include "outcome.h"
#include "program_image.h"

extern char** environ;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Outcome {
    bool exited = false; // false: ended by a signal
    int status = -1;     // the exit status, or the signal
    std::string out, err;
    kq417sim::Dump dump;
    bool dumped = false;
};

std::string Text(const Outcome& run) {
    return (run.exited ? "status " : "signal ") + std::to_string(run.status) + "\n--- out\n" +
           run.out + "--- err\n" + run.err;
}

// Where the output of a run goes.
enum class Output { Files, ClosedPipe };

// The chip a run starts from: model line and contents.
struct Chip {
    std::string target = "atmega16"; // empty: no bridge
    std::string version = "0x30";
    Bytes flash, eeprom; // empty: erased
    std::string fuses;   // a `fuses` line's values, or empty
    std::string extra;   // further lines: faults, interrupt points
};

class CliEdges : public TestFolder {
  protected:
    std::string Scenario(const Chip& chip, const std::string& globals) {
        std::string text = "dump " + Path("dump.txt") + "\n" + globals + "\n";
        if (chip.target.empty()) return text; // no bridge at all
        text += "bridge 0 version " + chip.version + "\ntarget " + chip.target + "\n";
        if (!chip.flash.empty()) {
            Put("chip-flash.bin", chip.flash);
            text += "flash-file " + Path("chip-flash.bin") + "\n";
        }
        if (!chip.eeprom.empty()) {
            Put("chip-eeprom.bin", chip.eeprom);
            text += "eeprom-file " + Path("chip-eeprom.bin") + "\n";
        }
        if (!chip.fuses.empty()) text += "fuses " + chip.fuses + "\n";
        return text + chip.extra + "\n";
    }

    // Runs morvane-cli on the chip; words naming files of the test folder start with '@'.
    Outcome Cli(const Chip& chip, std::vector<std::string> words, Output output = Output::Files,
                const std::string& globals = "") {
        Put("run.kqs", Scenario(chip, globals));
        std::remove(Path("dump.txt").c_str());
        const std::string scenario = "KQ417SIM=" + Path("run.kqs");
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KQ417SIM=", 0) != 0) env.push_back(*e);
        env.push_back(const_cast<char*>(scenario.c_str()));
        env.push_back(nullptr);
        std::vector<char*> argv = {const_cast<char*>(CLI_BINARY)};
        for (std::string& word : words) {
            if (!word.empty() && word[0] == '@') word = Path(word.substr(1));
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        int pipeEnds[2] = {-1, -1};
        if (output == Output::ClosedPipe) {
            // Both streams into a pipe whose reader has gone, as after `| head -n1`.
            EXPECT_EQ(pipe(pipeEnds), 0);
            close(pipeEnds[0]);
            posix_spawn_file_actions_adddup2(&files, pipeEnds[1], 1);
            posix_spawn_file_actions_adddup2(&files, pipeEnds[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&files, 1, Path("out.txt").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen(&files, 2, Path("err.txt").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        // The child starts with SIGPIPE at its default action, as from a shell.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        Outcome run;
        const int spawned =
            posix_spawn(&pid, CLI_BINARY, &files, &attributes, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (pipeEnds[1] >= 0) close(pipeEnds[1]);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return run;
        int wstatus = 0;
        EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
        run.exited = WIFEXITED(wstatus);
        run.status = run.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
        if (output == Output::Files) {
            run.out = Get("out.txt");
            run.err = Get("err.txt");
        }
        std::string error;
        run.dumped = kq417sim::ParseDump(Get("dump.txt"), run.dump, error);
        for (const std::string& violation : run.dump.violations)
            ADD_FAILURE() << violation;
        return run;
    }

    // The chip as the run left it, for the next run.
    static Chip After(const Outcome& run, const Chip& before) {
        Chip chip = before;
        EXPECT_TRUE(run.dumped) << Text(run);
        if (!run.dumped) return chip;
        const kq417sim::TargetMemories& m = run.dump.Target(0)->memories;
        chip.flash = m.flash;
        chip.eeprom = m.eeprom;
        char fuses[64];
        std::snprintf(fuses, sizeof(fuses), "low 0x%02X high 0x%02X ext 0x%02X lock 0x%02X",
                      m.lowFuse, m.highFuse, m.extFuse, m.lock);
        chip.fuses = fuses;
        return chip;
    }
    static const kq417sim::TargetMemories& Memories(const Outcome& run) {
        static const kq417sim::TargetMemories none;
        EXPECT_TRUE(run.dumped) << Text(run);
        return run.dumped ? run.dump.Target(0)->memories : none;
    }
    // The library calls that reach the target's lines.
    static uint64_t LineCalls(const Outcome& run) {
        return run.dump.Counter("KQ417WriteData") + run.dump.Counter("KQ417WriteRead") +
               run.dump.Counter("KQ417StreamSPI4");
    }
};

Bytes Erased(size_t n) {
    return Bytes(n, 0xFF);
}
// n bytes that differ from erased memory in every byte.
Bytes Programmed(uint32_t n, uint32_t seed) {
    Bytes bytes = PatternBytes(n, seed);
    for (uint8_t& b : bytes)
        if (b == 0xFF) b = 0x5A;
    return bytes;
}
// The first `used` bytes of `bytes`, the rest up to n erased.
Bytes Padded(const Bytes& bytes, size_t n) {
    Bytes padded = bytes;
    padded.resize(n, 0xFF);
    return padded;
}

// ---- a closed pipe ----

// `morvane-cli ... 2>&1 | head -n1`: the reader has gone before the job's
// first line. The job runs to its end and the exit status is its outcome.
TEST_F(CliEdges, ClosedPipeLetsTheJobFinish) {
    const Bytes image = Programmed(131072, 3);
    Put("big.hex", ImageToHex(image.data(), static_cast<uint32_t>(image.size())));
    Chip chip;
    chip.target = "atmega128";

    Outcome run = Cli(chip, {"write", "flash", "@big.hex"}, Output::ClosedPipe);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_TRUE(Memories(run).flash == image) << "the whole image is in the chip";

    run = Cli(chip, {"read", "flash", "@back.bin"}, Output::ClosedPipe);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_TRUE(Get("back.bin") == std::string(131072, '\xFF'));

    // A failure keeps its own status.
    run = Cli(chip, {"verify", "flash", "@big.hex"}, Output::ClosedPipe);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
    EXPECT_EQ(run.status, kExitVerify);
}

// ---- Ctrl+C at each phase ----

// SIGINT arrives at a chosen point of the job (the simulator raises it within
// the library call in which the target reaches that point). A stop before the
// erase leaves the chip as it was; after it, the chip holds what the phase had
// done.
TEST_F(CliEdges, CtrlCAtEachPhase) {
    const uint32_t kPage = 128; // MEGA16
    const Bytes oldFlash = Programmed(16384, 11);
    const Bytes oldEeprom = Programmed(512, 12);
    const Bytes image = Programmed(8 * kPage, 13);
    const Bytes data = Programmed(8, 14);
    Put("image.hex", ImageToHex(image.data(), static_cast<uint32_t>(image.size())));
    Put("data.bin", data);
    Bytes pagesUpTo3 = Padded(Bytes(image.begin(), image.begin() + 4 * kPage), 16384);
    Bytes eepromUpTo3 = oldEeprom;
    std::copy(data.begin(), data.begin() + 4, eepromUpTo3.begin());

    struct Case {
        const char* phase;
        std::vector<std::string> words;
        const char* interrupt;
        Bytes flash, eeprom; // what the chip holds after the stop
    } cases[] = {
        {"identification, flash",
         {"write", "flash", "@image.hex"},
         "interrupt enable",
         oldFlash,
         oldEeprom},
        {"erase", {"write", "flash", "@image.hex"}, "interrupt erase", Erased(16384), Erased(512)},
        {"programming",
         {"write", "flash", "@image.hex"},
         "interrupt page-write 3",
         pagesUpTo3,
         Erased(512)},
        {"verification",
         {"write", "flash", "@image.hex"},
         "interrupt flash-read 0x205", // not the first byte of a page: only verification reads it
         Padded(image, 16384),
         Erased(512)},
        {"identification, EEPROM",
         {"write", "eeprom", "@data.bin"},
         "interrupt enable",
         oldFlash,
         oldEeprom},
        {"EEPROM programming",
         {"write", "eeprom", "@data.bin"},
         "interrupt eeprom-write 3",
         oldFlash,
         eepromUpTo3},
        {"identification, erase", {"erase"}, "interrupt enable", oldFlash, oldEeprom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        Chip chip;
        chip.flash = oldFlash;
        chip.eeprom = oldEeprom;
        chip.extra = c.interrupt;
        const Outcome run = Cli(chip, c.words);
        ASSERT_TRUE(run.exited) << "ended by the signal";
        EXPECT_EQ(run.status, kExitStopped) << Text(run);
        EXPECT_TRUE(HasLine(run.err, "用户终止")) << Text(run);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Memories(run).flash == c.flash) << "flash";
        EXPECT_TRUE(Memories(run).eeprom == c.eeprom) << "EEPROM";
    }
}

// ---- a backup restores what it was taken from ----

// Backup, a newer write that reaches further, the backup written back: the
// memory is as it was, byte for byte, in both formats.
TEST_F(CliEdges, BackupRestoresTheMemory) {
    struct Case {
        const char* memory;
        const char* file;
        Bytes before; // the memory's contents at the backup
        Bytes newer;  // a later image, longer than the backup's used part
    } cases[] = {
        {"flash", "backup.hex", Padded(Programmed(1000, 21), 4096), Programmed(3000, 22)},
        {"flash", "backup.bin", Padded(Programmed(1000, 23), 4096), Programmed(3000, 24)},
        {"eeprom", "backup.hex", Padded(Programmed(10, 25), 256), Programmed(110, 26)},
        {"eeprom", "backup.bin", Padded(Programmed(10, 27), 256), Programmed(110, 28)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.memory) + " " + c.file);
        const bool eeprom = std::string(c.memory) == "eeprom";
        Chip chip;
        chip.target = "atmega48"; // a small EEPROM: its writes take real time
        (eeprom ? chip.eeprom : chip.flash) = c.before;
        Put("newer.bin", c.newer);

        Outcome run = Cli(chip, {"-q", "read", c.memory, std::string("@") + c.file});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        run = Cli(After(run, chip), {"-q", "write", c.memory, "@newer.bin"});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        run = Cli(After(run, chip), {"-q", "write", c.memory, std::string("@") + c.file});
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE((eeprom ? Memories(run).eeprom : Memories(run).flash) == c.before) << Text(run);
    }
}

// An EEPROM read into a HEX file keeps its trailing erased bytes: the file
// covers the whole memory, and reads back into the same image.
TEST_F(CliEdges, EepromHexCoversTheWholeMemory) {
    Chip chip;
    chip.target = "atmega48";
    chip.eeprom = Padded(Programmed(10, 31), 256);
    const Outcome run = Cli(chip, {"read", "eeprom", "@e.hex"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    const std::string text = Get("e.hex");
    Bytes back(kImageBytes);
    uint32_t length = 0;
    ASSERT_EQ(HexToImage(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()), back.data(), &length),
              1);
    EXPECT_EQ(length, 256u) << "the effective length is the memory's size";
    EXPECT_TRUE(std::equal(chip.eeprom.begin(), chip.eeprom.end(), back.begin()));
    EXPECT_TRUE(HasLine(run.out, "读取成功,共读取256字节"));
}

// ---- a bridge held by another program ----

TEST_F(CliEdges, BridgeHeldByAnotherProgramIsRefused) {
    const Bytes old = Programmed(16384, 41);
    Put("image.bin", Programmed(500, 42));
    for (const char* device : {"", "-d0"}) {
        SCOPED_TRACE(device);
        Chip chip;
        chip.flash = old;
        std::vector<std::string> words = {"write", "flash", "@image.bin"};
        if (*device) words.insert(words.begin(), device);
        const Outcome run = Cli(chip, words, Output::Files, "fail-from SetExclusive 1");
        EXPECT_EQ(run.status, kExitBridgeHeld) << Text(run);
        EXPECT_TRUE(HasLine(run.err, "KQ417设备正被其他程序使用")) << Text(run);
        EXPECT_EQ(LineCalls(run), 0u) << "nothing reaches the target";
        EXPECT_EQ(run.dump.Counter("KQ417SetStream"), 0u);
        EXPECT_TRUE(Memories(run).flash == old);
    }
}

// ---- numbers on the command line: decimal or 0x hexadecimal ----

TEST_F(CliEdges, NumbersAreDecimalOrHexadecimal) {
    struct Case {
        std::vector<std::string> words;
        int status;
        uint8_t low; // the low fuse afterwards (shipped: 0xE1)
    } cases[] = {
        {{"fuses", "low=0344"}, kExitUsage, 0xE1}, // octal to strtol: 0xE4
        {{"fuses", "low=0E4"}, kExitUsage, 0xE1},
        {{"fuses", "low= 0xE4"}, kExitUsage, 0xE1},
        {{"fuses", "low=0xE4 "}, kExitUsage, 0xE1},
        {{"fuses", "low=0x"}, kExitUsage, 0xE1},
        {{"fuses", "low=228"}, kExitOk, 0xE4},
        {{"fuses", "low=0xE4"}, kExitOk, 0xE4},
        {{"fuses", "low=0XE4"}, kExitOk, 0xE4},
        {{"-d", "010", "fuses", "low=0xE4"}, kExitUsage, 0xE1}, // not bridge 8
        {{"-d", "0", "fuses", "low=0xE4"}, kExitOk, 0xE4},
        {{"-d", "0x0", "fuses", "low=0xE4"}, kExitOk, 0xE4},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += "[" + word + "]";
        SCOPED_TRACE(line);
        const Outcome run = Cli(Chip(), c.words);
        EXPECT_EQ(run.status, c.status) << Text(run);
        if (c.status == kExitUsage) {
            // Refused before the bridge library is called: the chip is as shipped.
            EXPECT_TRUE(!run.dumped || run.dump.Counter("calls") == 0) << Text(run);
        } else {
            EXPECT_EQ(Memories(run).lowFuse, c.low);
        }
    }
}

// ---- the EEPROM that a chip erase clears ----

TEST_F(CliEdges, ChipEraseWarnsOfTheEepromAndKeepsItOnRequest) {
    const Bytes image = Programmed(2000, 51);
    Put("image.hex", ImageToHex(image.data(), 2000));
    Bytes eeprom = Padded(Programmed(16, 52), 512);
    eeprom[40] = 0x42; // beyond a gap of erased bytes
    const std::string warning =
        "注意: 芯片擦除也将擦除EEPROM(EESAVE未编程); --keep-eeprom可保留EEPROM";

    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* high; // high fuse: 0x99 EESAVE unprogrammed, 0x91 programmed
        bool warns;
        bool kept;
    } cases[] = {
        {"write", {"write", "flash", "@image.hex"}, "0x99", true, false},
        {"write, quiet", {"-q", "write", "flash", "@image.hex"}, "0x99", true, false},
        {"erase", {"erase"}, "0x99", true, false},
        {"write, kept", {"--keep-eeprom", "write", "flash", "@image.hex"}, "0x99", false, true},
        {"write, kept, bit-banged",
         {"-s", "--keep-eeprom", "write", "flash", "@image.hex"},
         "0x99",
         false,
         true},
        {"erase, kept", {"--keep-eeprom", "erase"}, "0x99", false, true},
        {"EESAVE programmed", {"write", "flash", "@image.hex"}, "0x91", false, true},
        {"EESAVE programmed, kept",
         {"--keep-eeprom", "write", "flash", "@image.hex"},
         "0x91",
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        chip.eeprom = eeprom;
        chip.fuses = std::string("high ") + c.high;
        const Outcome run = Cli(chip, c.words);
        EXPECT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Has(run.err, warning), c.warns) << Text(run);
        EXPECT_TRUE(Memories(run).eeprom == (c.kept ? eeprom : Erased(512))) << Text(run);
        if (c.words[c.words.size() - 1] != "erase") {
            EXPECT_TRUE(Memories(run).flash == Padded(image, 16384));
        }
    }
}

// EESAVE where each model has it: high fuse bit 3 (MORVANE's ATmega rows),
// bit 6 (ATtiny2313A), the low fuse (ATtiny13A); the chip's own erase decides.
TEST_F(CliEdges, EesaveIsReadWhereTheModelHasIt) {
    const std::string warning =
        "注意: 芯片擦除也将擦除EEPROM(EESAVE未编程); --keep-eeprom可保留EEPROM";
    struct Case {
        const char* target;
        const char* fuses;
        bool cleared;
    } cases[] = {
        {"atmega8", "high 0xD1", false},     {"atmega8", "high 0xD9", true},
        {"attiny2313a", "high 0x9F", false}, {"attiny2313a", "high 0xDF", true},
        {"attiny13a", "low 0x2A", false},    {"attiny13a", "low 0x6A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.fuses);
        Chip chip;
        chip.target = c.target;
        chip.fuses = c.fuses;
        chip.extra = "eeprom-fill 0x42";
        const Outcome run = Cli(chip, {"erase"});
        EXPECT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_EQ(Has(run.err, warning), c.cleared) << Text(run);
        const std::vector<uint8_t>& eeprom = Memories(run).eeprom;
        EXPECT_TRUE(!eeprom.empty() && eeprom[0] == (c.cleared ? 0xFF : 0x42)) << Text(run);
    }
}

// With --keep-eeprom the EEPROM comes back after a flash write that fails or
// is stopped once the chip is erased.
TEST_F(CliEdges, KeptEepromComesBackAfterAFailedFlashWrite) {
    Bytes image = Programmed(4000, 61);
    image[0x100] = 0x12;
    Put("image.bin", image);
    const Bytes eeprom = Padded(Programmed(20, 62), 512);
    struct Case {
        const char* name;
        const char* extra;
        int status;
    } cases[] = {
        {"stopped", "interrupt page-write 2", kExitStopped},
        {"a flash byte that does not take its value", "stuck flash 0x100 0xFF 0x5B", kExitVerify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        chip.eeprom = eeprom;
        chip.extra = c.extra;
        const Outcome run = Cli(chip, {"--keep-eeprom", "write", "flash", "@image.bin"});
        EXPECT_EQ(run.status, c.status) << Text(run);
        EXPECT_TRUE(Memories(run).eeprom == eeprom) << Text(run);
        EXPECT_TRUE(HasLine(run.err, "EEPROM已恢复")) << Text(run);
    }
}

// ---- program takes the road of write ----

// program FILE writes its memories through the same steps as write flash and
// write eeprom, with their rules: the EEPROM that the chip erase clears named
// or kept, the stream proven before a slow chip gets data through it, a stop
// before the erase changing nothing, the lock bits looked at before an EEPROM
// write, and a flash counted as unchanged only when the whole chip holds what
// erase and write would leave.
TEST_F(CliEdges, ProgramKeepsEveryRuleOfWrite) {
    const uint32_t kFlash = 32768, kEeprom = 1024; // ATmega328P
    const Bytes oldFlash = Programmed(kFlash - 1000, 61);
    const Bytes calibration = Programmed(kEeprom, 62);
    const Bytes image = Programmed(3000, 63);
    Put("app.hex", ImageToHex(image.data(), static_cast<uint32_t>(image.size())));
    // The first 3000 bytes of what the chip holds: "unchanged" only up to the file's end.
    Put("prefix.hex", ImageToHex(oldFlash.data(), 3000));
    const std::string warning =
        "注意: 芯片擦除也将擦除EEPROM(EESAVE未编程); --keep-eeprom可保留EEPROM";
    const std::string slow = "ATmega328P的时钟对KQ417的硬件串行流太慢, 此命令改为逐位传送";

    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string extra; // scenario lines: the clock, an interrupt point
        int status;
        const char* line; // a line of standard error, or null
        Bytes flash, eeprom;
    } cases[] = {
        {"program names the EEPROM it erases",
         {"program", "@app.hex"}, "", kExitOk, warning.c_str(),
         Padded(image, kFlash), Erased(kEeprom)},
        {"--keep-eeprom program keeps it",
         {"--keep-eeprom", "program", "@app.hex"}, "", kExitOk, nullptr,
         Padded(image, kFlash), calibration},
        {"program proves the stream on a 1 MHz chip",
         {"--keep-eeprom", "program", "@app.hex"}, "clock-hz 1000000", kExitOk, slow.c_str(),
         Padded(image, kFlash), calibration},
        {"a stop during program's comparison changes nothing",
         {"program", "@app.hex"}, "interrupt flash-read 0", kExitStopped, "用户终止",
         Padded(oldFlash, kFlash), calibration},
        {"a file that is only the start of the chip is written",
         {"program", "@prefix.hex"}, "", kExitOk, warning.c_str(),
         Padded(Bytes(oldFlash.begin(), oldFlash.begin() + 3000), kFlash), Erased(kEeprom)},
        {"write flash: the same",
         {"write", "flash", "@prefix.hex"}, "", kExitOk, warning.c_str(),
         Padded(Bytes(oldFlash.begin(), oldFlash.begin() + 3000), kFlash), Erased(kEeprom)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        chip.target = "atmega328p";
        chip.flash = Padded(oldFlash, kFlash);
        chip.eeprom = calibration;
        chip.extra = c.extra;
        const Outcome run = Cli(chip, c.words);
        ASSERT_TRUE(run.exited) << Text(run);
        EXPECT_EQ(run.status, c.status) << Text(run);
        if (c.line != nullptr) {
            EXPECT_TRUE(HasLine(run.err, c.line)) << Text(run);
        }
        EXPECT_TRUE(Memories(run).flash == c.flash) << "flash";
        EXPECT_TRUE(Memories(run).eeprom == c.eeprom) << "EEPROM";
        // On the slow chip only the proof's probes go faster than its clock
        // allows (a program through the stream: hundreds of thousands).
        EXPECT_LE(run.dump.Counter("timing-violations"), c.extra.empty() ? 0u : 100u);
        // Run again, the chip is as the file leaves it: nothing is erased.
        if (c.status == kExitOk && c.words[0] != "--keep-eeprom") {
            const Outcome again = Cli(After(run, chip), c.words);
            EXPECT_EQ(again.status, kExitOk) << Text(again);
            EXPECT_TRUE(Has(again.err + again.out, "FLASH与文件相同,未写入")) << Text(again);
        }
    }
}

// program with an ELF file's EEPROM on a chip whose Lock1 is programmed and
// whose flash holds the file already: refused as write eeprom refuses it,
// with the EEPROM untouched.
TEST_F(CliEdges, ProgramRefusesAnEepromWriteALockedChipWouldIgnore) {
    if (std::string(KIT_AVR_ELF).empty() || std::string(KIT_AVR_OBJCOPY).empty())
        GTEST_SKIP() << "avr-gcc was not found (tools/bootstrap)";
    ASSERT_EQ(std::system(("'" + std::string(KIT_AVR_OBJCOPY) +
                           "' -R .fuse -R .lock '" + KIT_AVR_ELF + "' '" + Path("app.elf") +
                           "' && '" + KIT_AVR_OBJCOPY +
                           "' -O binary -R .eeprom -R .fuse -R .lock -R .signature '" +
                           Path("app.elf") + "' '" + Path("flash.bin") + "'")
                              .c_str()),
              0);
    const std::string text = Get("flash.bin");
    Chip chip;
    chip.target = "atmega88";
    chip.flash = Padded(Bytes(text.begin(), text.end()), 8192);
    chip.eeprom = Erased(512);
    chip.fuses = "lock 0xFE"; // Lock1: programming disabled
    const Outcome run = Cli(chip, {"-m", "MEGA88", "program", "@app.elf"});
    EXPECT_EQ(run.status, kExitLocked) << Text(run);
    EXPECT_TRUE(Memories(run).eeprom == Erased(512));
    EXPECT_TRUE(Memories(run).flash == chip.flash);
}

// ---- messages that name their cause ----

TEST_F(CliEdges, MessagesNameTheCause) {
    Put("b.hex", ":00000001FF\r\n");
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> words;
        int status;
        std::vector<std::string> lines; // on the error stream, in this order
    } cases[] = {
        {"wrong model",
         "atmega32",
         {"-m", "MEGA16", "identify"},
         kExitIdentify,
         {"错误的MCU型号", "芯片签名为1E 95 02, 是MEGA32"}},
        {"wrong model, AT89S5x",
         "at89s51",
         {"-m", "AT89S52", "identify"},
         kExitIdentify,
         {"错误的MCU型号", "芯片签名为1E 51 06, 是AT89S51"}},
        {"not in the list",
         "atmega " MCU_SIGNATURE_IN_NO_CATALOGUE,
         {"identify"},
         kExitIdentify,
         {"不支持此MCU", "芯片签名为1E 95 FF, 不在型号列表中"}},
        {"a further model asked for, MORVANE's found",
         "atmega16",
         {"-m", "ATmega328P", "identify"},
         kExitIdentify,
         {"错误的MCU型号", "芯片签名为1E 94 03, 是MEGA16"}},
        {"no bridge", "", {"identify"}, kExitNoBridge, {"未找到KQ417设备"}},
        {"memory and file swapped",
         "atmega16",
         {"write", "b.hex", "flash"},
         kExitUsage,
         {"morvane-cli：write：MEMORY 应在 FILE 之前：write flash b.hex（morvane-cli --help "
          "显示用法）"}},
        {"an extra operand",
         "atmega16",
         {"write", "flash", "b.hex", "more"},
         kExitUsage,
         {"morvane-cli：write：多余的参数：more（morvane-cli --help 显示用法）"}},
        {"an operand of a command that takes none",
         "atmega16",
         {"erase", "flash"},
         kExitUsage,
         {"morvane-cli：erase：多余的参数：flash（morvane-cli --help 显示用法）"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        chip.target = c.target;
        const Outcome run = Cli(chip, c.words);
        EXPECT_EQ(run.status, c.status) << Text(run);
        std::string expected;
        for (const std::string& line : c.lines)
            expected += line + "\n";
        EXPECT_TRUE(Has(run.err, expected)) << Text(run);
    }
}

// -v: per phase the path its transfers took and the bridge calls it made,
// which add up to the simulator's own counts.
TEST_F(CliEdges, VerboseNamesThePathAndTheCallsOfEachPhase) {
    const Bytes image = Programmed(1000, 71);
    Put("image.bin", image);
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string version;
        bool stream; // the programming phase goes through the hardware stream
    } cases[] = {
        {"fast", {"--lang", "en", "-v", "write", "flash", "@image.bin"}, "0x30", true},
        {"bit-banged", {"--lang", "en", "-v", "-s", "write", "flash", "@image.bin"}, "0x30", false},
        {"old bridge", {"--lang", "en", "--verbose", "write", "flash", "@image.bin"}, "0x2F", false},
    };
    const std::regex phase(R"(^  \[([^\]]+)\] ([a-z -]+): (.*)$)");
    const std::regex call(R"((KQ417\w+) (\d+))");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip;
        chip.version = c.version;
        const Outcome run = Cli(chip, c.words);
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        std::map<std::string, uint64_t> sums;
        std::map<std::string, std::string> paths;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, phase)) continue;
            paths[m[1]] = m[2];
            const std::string calls = m[3];
            for (std::sregex_iterator k(calls.begin(), calls.end(), call), end; k != end; ++k)
                sums[(*k)[1]] += std::stoull((*k)[2]);
        }
        EXPECT_EQ(paths["identification"], "bit-banged") << Text(run);
        EXPECT_EQ(paths["programming"], c.stream ? "hardware stream and bit-banged" : "bit-banged")
            << Text(run);
        EXPECT_EQ(paths["verification"], c.stream ? "hardware stream" : "bit-banged") << Text(run);
        for (const char* function :
             {"KQ417OpenDevice", "KQ417SetExclusive", "KQ417GetVerIC", "KQ417SetStream",
              "KQ417WriteData", "KQ417WriteRead", "KQ417StreamSPI4"}) {
            EXPECT_EQ(sums[function], run.dump.Counter(function)) << function << "\n" << Text(run);
        }
    }
}

} // namespace
