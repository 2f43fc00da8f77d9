// morvane-cli's program files on the simulated bridge: every format written
// into the chip as objcopy and srec_cat make it, read back into files that
// objcopy reads, refusals with their line and reason, file errors with the
// system's reason; and, as the real program, a full disk, standard input and
// output, a closed pipe, a FIFO and Ctrl+C while standard input is awaited.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_on_sim.h"
#include "cli_run.h"
#include "host_wait.h"
#include "outcome.h"
#include "program_image.h"
#include "sim.h"

namespace {

bool HaveAvrTools() {
    return std::string(KIT_AVR_ELF).size() > 0;
}
const char kNoAvrTools[] = "avr-gcc or avr-objcopy was not found when this tree was configured "
                           "(packages gcc-avr, binutils-avr; tools/bootstrap)";

class CliFormats : public CliOnSim {
  protected:
    // A shell command in the test folder.
    void Shell(const std::string& command) const {
        const std::string line = "cd '" + dir_ + "' && " + command;
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
    // The real program in the test folder on the scenario, standard streams
    // from and to files of the folder (or a pipe, below).
    struct Spawn {
        std::string scenario;
        std::string input = "/dev/null"; // standard input
        rlim_t fileSizeLimit = 0;        // RLIMIT_FSIZE with SIGXFSZ ignored; 0: none
        bool closedOutput = false;       // standard output a pipe that nobody reads
        bool inputPipe = false;          // standard input a pipe that nobody writes
        int interruptAfterMs = 0;        // SIGINT after this long
        bool asNobody = false;           // run as the user nobody (when the test runs as root)
    };
    CliRun Program(const std::vector<std::string>& args, const Spawn& spawn) {
        Put("run.kqs", spawn.scenario);
        int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
        if (spawn.closedOutput) {
            EXPECT_EQ(pipe(outPipe), 0);
        }
        if (spawn.inputPipe) {
            EXPECT_EQ(pipe(inPipe), 0);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("KQ417SIM", Path("run.kqs").c_str(), 1);
            if (chdir(dir_.c_str()) != 0) _exit(120);
            if (spawn.closedOutput) close(outPipe[0]);
            if (spawn.inputPipe) close(inPipe[1]);
            const int in = spawn.inputPipe ? inPipe[0] : open(spawn.input.c_str(), O_RDONLY);
            const int out = spawn.closedOutput
                                ? outPipe[1]
                                : open(Path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(Path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (spawn.asNobody && geteuid() == 0) {
                const struct passwd* nobody = getpwnam("nobody");
                if (nobody == nullptr || setgroups(0, nullptr) != 0 ||
                    setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                    _exit(122);
            }
            if (spawn.fileSizeLimit != 0) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit = {spawn.fileSizeLimit, spawn.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<const char*> argv = {CLI_BINARY};
            for (const std::string& arg : args)
                argv.push_back(arg.c_str());
            argv.push_back(nullptr);
            execv(CLI_BINARY, const_cast<char**>(argv.data()));
            _exit(121);
        }
        if (spawn.closedOutput) {
            close(outPipe[0]);
            close(outPipe[1]);
        }
        if (spawn.inputPipe) close(inPipe[0]);
        if (spawn.interruptAfterMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(spawn.interruptAfterMs));
            kill(pid, SIGINT);
        }
        int wstatus = 0;
        const auto start = std::chrono::steady_clock::now();
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
                kill(pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                ADD_FAILURE() << "the program did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (spawn.inputPipe) close(inPipe[1]);
        CliRun run;
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
        run.out = spawn.closedOutput ? "" : Get("out.txt");
        run.err = Get("err.txt");
        return run;
    }
};

const char kMega16[] = "bridge 0 version 0x30\ntarget atmega16";
const char kMega88[] = "bridge 0 version 0x30\ntarget atmega88";
const char kMega128[] = "bridge 0 version 0x30\ntarget atmega128";
const char kAt89s52[] = "bridge 0\ntarget at89s52";

// Each format as the usual tools write it, programmed and compared with the
// bytes that objcopy makes of the same file.
TEST_F(CliFormats, WritesEveryFormatAsTheToolsMakeIt) {
    const std::string objcopy = KIT_OBJCOPY;
    const std::string avrObjcopy = KIT_AVR_OBJCOPY;
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<std::string> options;
        const char* memory;
        std::string file;
        std::string make;   // makes the file from image.bin (or program.elf)
        std::string oracle; // makes oracle.bin, the bytes the chip must hold
        bool needsAvr;
    } cases[] = {
        {"HEX with CR LF line ends (objcopy)",
         kMega16,
         {"-s"},
         "flash",
         "p.hex",
         objcopy + " -I binary -O ihex image.bin p.hex",
         "cp image.bin oracle.bin",
         false},
        {"HEX with LF line ends",
         kMega16,
         {},
         "flash",
         "p.hex",
         objcopy + " -I binary -O ihex image.bin p.crlf && tr -d '\\r' < p.crlf > p.hex",
         "cp image.bin oracle.bin",
         false},
        {".ihx for an AT89S52 (LF)",
         kAt89s52,
         {"-m", "AT89S52"},
         "flash",
         "main.ihx",
         objcopy + " -I binary -O ihex image.bin main.ihx",
         "cp image.bin oracle.bin",
         false},
        {"S-record (objcopy)",
         kMega16,
         {},
         "flash",
         "p.srec",
         objcopy + " -I binary -O srec image.bin p.srec",
         "cp image.bin oracle.bin",
         false},
        {"S-record above 64 KiB (srec_cat)",
         kMega128,
         {},
         "flash",
         "p.s28",
         "head -c 100000 /dev/urandom > big.bin && srec_cat big.bin -binary -o p.s28 -motorola",
         "cp big.bin oracle.bin",
         false},
        {"S-record for an AT89S52",
         kAt89s52,
         {"-m", "AT89S52"},
         "flash",
         "p.s19",
         objcopy + " -I binary -O srec image.bin p.s19",
         "cp image.bin oracle.bin",
         false},
        {"raw", kMega16, {}, "flash", "image.bin", "true", "cp image.bin oracle.bin", false},
        {"HEX text under another name",
         kMega16,
         {},
         "flash",
         "p.dat",
         objcopy + " -I binary -O ihex image.bin p.dat",
         "cp image.bin oracle.bin",
         false},
        {".eep (the usual EEPROM command)",
         kMega88,
         {},
         "eeprom",
         "main.eep",
         avrObjcopy + " -j .eeprom --set-section-flags=.eeprom=alloc,load "
                      "--change-section-lma .eeprom=0 -O ihex program.elf main.eep",
         avrObjcopy + " -j .eeprom --change-section-lma .eeprom=0 -O binary program.elf "
                      "oracle.bin",
         true},
        {"ELF flash",
         kMega88,
         {},
         "flash",
         "program.elf",
         "true",
         avrObjcopy + " -O binary -R .eeprom -R .fuse -R .lock -R .signature program.elf "
                      "oracle.bin",
         true},
        {"ELF EEPROM",
         kMega88,
         {},
         "eeprom",
         "program.elf",
         "true",
         avrObjcopy + " -j .eeprom --change-section-lma .eeprom=0 -O binary program.elf "
                      "oracle.bin",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsAvr && !HaveAvrTools()) {
            std::printf("skipped \"%s\": %s\n", c.name, kNoAvrTools);
            continue;
        }
        Put("image.bin", PatternBytes(3000, 11));
        if (HaveAvrTools()) Shell(std::string("cp '") + KIT_AVR_ELF + "' program.elf");
        Shell(c.make);
        Shell(c.oracle);
        const std::string oracle = Get("oracle.bin");
        ASSERT_FALSE(oracle.empty());
        Attach(c.scenario);
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"write", c.memory, "@" + c.file});
        const CliRun run = Cli(words);
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        EXPECT_TRUE(HasLine(run.out, "下载成功,共下载" + std::to_string(oracle.size()) + "字节"))
            << Text(run);
        const kq417sim::TargetMemories chip = Chip();
        const std::vector<uint8_t>& memory =
            std::string(c.memory) == "flash" ? chip.flash : chip.eeprom;
        ASSERT_GE(memory.size(), oracle.size());
        EXPECT_TRUE(std::string(memory.begin(), memory.begin() + oracle.size()) == oracle);
        EXPECT_EQ(memory[oracle.size()], 0xFF) << "nothing beyond the file's data";
    }
}

// A read into each format by its name (or -F), read back by objcopy into
// the chip's used bytes, and verified against the chip by morvane-cli.
TEST_F(CliFormats, ReadsIntoEveryFormatThatObjcopyReads) {
    Bytes flash = PatternBytes(70000, 5);
    std::fill(flash.begin() + 1000, flash.begin() + 1300, 0xFF);
    flash.resize(131072, 0xFF);
    Put("chip.bin", flash);
    const std::string used(flash.begin(), flash.begin() + 70000);
    Bytes small = PatternBytes(5000, 6);
    small.resize(8192, 0xFF);
    Put("small.bin", small);
    const std::string smallUsed(small.begin(), small.begin() + 5000);
    const std::string mega128 = std::string(kMega128) + "\nflash-file " + Path("chip.bin");
    const std::string at89 = std::string(kAt89s52) + "\nflash-file " + Path("small.bin");
    struct Case {
        const char* name;
        std::string scenario;
        std::vector<std::string> options;
        const char* file;
        const char* input; // objcopy's -I; nullptr: raw, compared whole
        const char* starts;
        std::string content;
    } cases[] = {
        {".hex", mega128, {}, "b.hex", "ihex", ":10000000", used},
        {".ihx, AT89S52", at89, {"-m", "AT89S52"}, "b.ihx", "ihex", ":10000000", smallUsed},
        {".srec above 64 KiB: S2", mega128, {}, "b.srec", "srec", "S0", used},
        {".s19, AT89S52: S1", at89, {"-m", "AT89S52"}, "b.s19", "srec", "S0", smallUsed},
        {".s37: S3", at89, {"-m", "AT89S52"}, "b.s37", "srec", "S0", smallUsed},
        {"-F srec under a name that says nothing",
         at89,
         {"-m", "AT89S52", "-F", "srec"},
         "b.data",
         "srec",
         "S0",
         smallUsed},
        {"-F ihex over .bin",
         at89,
         {"-m", "AT89S52", "--format=ihex"},
         "b.bin",
         "ihex",
         ":10",
         smallUsed},
        {"raw",
         at89,
         {"-m", "AT89S52"},
         "b.bin",
         nullptr,
         "",
         std::string(small.begin(), small.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Path(c.file).c_str());
        std::remove(Path("back.bin").c_str());
        Attach(c.scenario);
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"read", "flash", std::string("@") + c.file});
        CliRun run = Cli(words);
        ASSERT_EQ(run.status, kExitOk) << Text(run);
        const std::string text = Get(c.file);
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text.substr(0, 40);
        if (c.input == nullptr) {
            EXPECT_TRUE(text == c.content);
        } else {
            Shell(std::string(KIT_OBJCOPY) + " -I " + c.input + " -O binary " + c.file +
                  " back.bin");
            EXPECT_TRUE(Get("back.bin") == c.content);
        }
        words = c.options;
        words.insert(words.end(), {"verify", "flash", std::string("@") + c.file});
        run = Cli(words);
        EXPECT_EQ(run.status, kExitOk) << Text(run);
    }
    // The record width by content and by name.
    Attach(mega128);
    ASSERT_EQ(Cli({"read", "flash", "@w.srec"}).status, kExitOk);
    EXPECT_NE(Get("w.srec").find("\r\nS2"), std::string::npos);
    EXPECT_NE(Get("w.srec").find("\r\nS8"), std::string::npos);
    Attach(at89);
    ASSERT_EQ(Cli({"-m", "AT89S52", "read", "flash", "@w.s28"}).status, kExitOk);
    EXPECT_NE(Get("w.s28").find("\r\nS2"), std::string::npos);
}

// A file that is plainly HEX or S-record text but does not parse is refused
// with its line and reason, and nothing is written into the chip.
TEST_F(CliFormats, RefusedFilesNameTheLineAndTheReason) {
    const std::string good = ":0300000002003AC1\n";
    Bytes binary = PatternBytes(600, 3);
    binary[0] = 0x0C; // AVR code, not text
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* file;
        std::string content;
        int status;
        const char* outcome;
        std::string detail; // after the path
    } cases[] = {
        {"HEX checksum",
         {},
         "p.hex",
         good + good + ":0300100002003AC2\n:00000001FF\n",
         kExitBadHex,
         "bad HEX file",
         " line 3: checksum 0xC2, expected 0xB1"},
        {"HEX without its end record",
         {},
         "p.ihx",
         good,
         kExitBadHex,
         "bad HEX file",
         " line 2: the text ends without an end record (type 01)"},
        {"HEX address beyond 1 MiB",
         {},
         "p.hex",
         ":020000040010EA\n" + good + ":00000001FF\n",
         kExitBadHex,
         "bad HEX file",
         " line 2: data at 0x100000, beyond the 1 MiB image"},
        {"S-record record type",
         {},
         "p.srec",
         "S1060000010203F3\nS4030000FC\n",
         kExitBadHex,
         "bad S-record file",
         " line 2: record type S4"},
        {"S-record bad character",
         {},
         "p.s19",
         "S1060000010203F3\nS9030000FZ\n",
         kExitBadHex,
         "bad S-record file",
         " line 2: bad character 'Z' in column 10"},
        {"binary named .hex",
         {},
         "p.hex",
         std::string(binary.begin(), binary.end()),
         kExitBadHex,
         "bad HEX file",
         " line 1: bad character 0x0C in column 1"},
        {"-F ihex over binary",
         {"-F", "ihex"},
         "p.bin",
         std::string(binary.begin(), binary.end()),
         kExitBadHex,
         "bad HEX file",
         " line 1: bad character 0x0C in column 1"},
        {"-F elf over HEX",
         {"-F", "elf"},
         "p.hex",
         good,
         kExitBadHex,
         "bad ELF file",
         ": not an ELF file, or its header is cut short"},
        {"ELF for another machine",
         {},
         "p.elf",
         std::string("\x7F"
                     "ELF\x01\x01\x01",
                     7) +
             std::string(11, '\0') + "\x28" + std::string(40, '\0'),
         kExitBadHex,
         "bad ELF file",
         ": ELF for machine 40, not AVR (83)"},
        {"HEX text larger than 1 MiB",
         {},
         "p.hex",
         std::string((1u << 20) + 1, '\n'),
         kExitFile,
         "wrong file size",
         ": 1048577 bytes, more than the 1 MiB image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file, c.content);
        Attach(kMega16);
        std::vector<std::string> words = {"--lang", "en"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {"write", "flash", std::string("@") + c.file});
        const CliRun run = Cli(words);
        EXPECT_EQ(run.status, c.status) << Text(run);
        EXPECT_TRUE(HasLine(run.err, std::string(c.outcome) + "\n" + Path(c.file) + c.detail))
            << Text(run);
        EXPECT_EQ(Chip().flash[0], 0xFF) << "nothing written";
    }
    // -F raw takes a named HEX file's bytes as they are.
    Put("p.hex", binary);
    Attach(kMega16);
    const CliRun raw = Cli({"-F", "raw", "write", "flash", "@p.hex"});
    EXPECT_EQ(raw.status, kExitOk) << Text(raw);
    EXPECT_EQ(Chip().flash[0], 0x0C);
}

TEST_F(CliFormats, FileErrorsGiveThePathAndTheSystemsReason) {
    mkdir(Path("folder.hex").c_str(), 0700);
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int status;
        const char* outcome;
        std::string detail;
    } cases[] = {
        {"missing",
         {"write", "flash", "@missing.hex"},
         kExitFile,
         "cannot open the file",
         Path("missing.hex") + ": No such file or directory"},
        {"a folder",
         {"verify", "flash", "@folder.hex"},
         kExitFile,
         "cannot open the file",
         Path("folder.hex") + ": a folder, not a file"},
        {"a device",
         {"write", "eeprom", "/dev/zero"},
         kExitFile,
         "cannot open the file",
         "/dev/zero: not a regular file"},
        {"output into a missing folder",
         {"read", "eeprom", "@nodir/b.hex"},
         kExitFile,
         "cannot create the file",
         Path("nodir/b.hex") + ": No such file or directory"},
        {"output over a device",
         {"read", "eeprom", "/dev/null"},
         kExitFile,
         "cannot create the file",
         "/dev/null: not a regular file (- writes to standard output)"},
        {"output over a folder",
         {"read", "eeprom", "@folder.hex"},
         kExitFile,
         "cannot create the file",
         Path("folder.hex") + ": a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(kMega16);
        std::vector<std::string> words = {"--lang", "en"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const CliRun run = Cli(words);
        EXPECT_EQ(run.status, c.status) << Text(run);
        EXPECT_TRUE(HasLine(run.err, std::string(c.outcome) + "\n" + c.detail)) << Text(run);
    }
}

// .fuse and .lock of an ELF, through the same guard and read-back as values
// on the command line, which override the file's.
TEST_F(CliFormats, ElfFuseAndLockBytesAndItsModel) {
    if (!HaveAvrTools()) GTEST_SKIP() << kNoAvrTools;
    Shell(std::string("cp '") + KIT_AVR_ELF + "' program.elf");
    Attach(kMega88);
    CliRun run = Cli({"fuses", "@program.elf"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "MEGA88写配置成功!")) << Text(run);
    kq417sim::TargetMemories chip = Chip();
    EXPECT_EQ(chip.lowFuse, 0xE2);
    EXPECT_EQ(chip.highFuse, 0xDD);
    EXPECT_EQ(chip.extFuse & 0x07, 0xF9 & 0x07);
    EXPECT_EQ(chip.lock & 0x3F, 0xEF & 0x3F);

    Attach(kMega88);
    run = Cli({"fuses", "@program.elf", "low=0x62"});
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_EQ(Chip().lowFuse, 0x62);
    EXPECT_EQ(Chip().highFuse, 0xDD);

    // The file's high fuse with RSTDISBL programmed: refused without --force.
    std::string elf = Get("program.elf");
    const size_t at = elf.find("\xE2\xDD\xF9");
    ASSERT_NE(at, std::string::npos);
    elf[at + 1] = '\x5D';
    Put("risky.elf", elf);
    Attach(kMega88);
    run = Cli({"fuses", "@risky.elf"});
    EXPECT_EQ(run.status, kExitRefused) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "拒绝写配置: RSTDISBL")) << Text(run);
    EXPECT_EQ(Chip().highFuse, 0xDF) << "nothing written";
    // program refuses it before the memories: the chip is neither erased nor written.
    Attach(kMega88);
    run = Cli({"program", "@risky.elf"});
    EXPECT_EQ(run.status, kExitRefused) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "拒绝写配置: RSTDISBL")) << Text(run);
    chip = Chip();
    EXPECT_TRUE(std::all_of(chip.flash.begin(), chip.flash.end(), [](uint8_t b) { return b == 0xFF; }))
        << "the flash as it was";
    // A model without the extended byte that the file sets (--force: the
    // file names the ATmega88).
    Attach(kMega16);
    run = Cli({"--force", "fuses", "@program.elf"});
    EXPECT_EQ(run.status, kExitRefused) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "拒绝写配置: MEGA16没有此字节")) << Text(run);
    // An AVR program is no program for an AT89S52.
    Attach(kAt89s52);
    run = Cli({"--lang", "en", "-m", "AT89S52", "write", "flash", "@program.elf"});
    EXPECT_EQ(run.status, kExitBadHex) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "bad ELF file\n" + Path("program.elf") +
                                     ": an AVR program (ELF machine 83), not one for the AT89S52"))
        << Text(run);
    EXPECT_EQ(Chip().flash[0], 0xFF);
    // An ELF without fuse or lock bytes, and a file that is no ELF.
    Put("p.hex", ":00000001FF\n");
    Attach(kMega88);
    run = Cli({"--lang", "en", "fuses", "@p.hex"});
    EXPECT_EQ(run.status, kExitBadHex) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "bad ELF file\n" + Path("p.hex") +
                                     ": not an ELF file, or its header is cut short"))
        << Text(run);
}

// An ELF file names the MCU it was built for (avr-gcc -mmcu): one for another
// model is refused with both names and the wrong-model status, by every
// command that takes it, unless --force; the model's own is taken.
TEST_F(CliFormats, ElfForAnotherMcuIsRefusedUnlessForced) {
    if (!HaveAvrTools()) GTEST_SKIP() << kNoAvrTools;
    Shell(std::string("cp '") + KIT_AVR_ELF_T85 + "' tiny85.elf");
    Shell(std::string("cp '") + KIT_AVR_ELF + "' mega88.elf");
    // The same note naming a part that the kit does not know.
    std::string unknown = Get("tiny85.elf");
    const size_t at = unknown.find(std::string("\0attiny85\0", 10));
    ASSERT_NE(at, std::string::npos);
    unknown.replace(at + 1, 8, "attiny99");
    Put("tiny99.elf", unknown);
    const std::string forTiny85 = ": an ELF file for the ATtiny85 (attiny85), not the MEGA88";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string detail; // after the path; empty: accepted
    } cases[] = {
        {"write flash", {"write", "flash", "@tiny85.elf"}, forTiny85},
        {"verify eeprom", {"verify", "eeprom", "@tiny85.elf"}, forTiny85},
        {"program", {"program", "@tiny85.elf"}, forTiny85},
        {"fuses from the file", {"fuses", "@tiny85.elf"}, forTiny85},
        {"-F elf under another name", {"-F", "elf", "write", "flash", "@tiny85.elf"}, forTiny85},
        {"a part the kit does not know",
         {"write", "flash", "@tiny99.elf"},
         ": an ELF file for the attiny99, not the MEGA88"},
        {"--force", {"--force", "write", "flash", "@tiny85.elf"}, ""},
        {"the model's own file", {"program", "@mega88.elf"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(kMega88);
        std::vector<std::string> words = {"--lang", "en"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const CliRun run = Cli(words);
        if (c.detail.empty()) {
            EXPECT_EQ(run.status, kExitOk) << Text(run);
            EXPECT_NE(Chip().flash[0], 0xFF);
            continue;
        }
        EXPECT_EQ(run.status, kExitIdentify) << Text(run);
        const std::string file = c.words.back().substr(1);
        EXPECT_TRUE(
            HasLine(run.err, "wrong MCU model\n" + Path(file) + c.detail + " (--force programs it)"))
            << Text(run);
        const kq417sim::TargetMemories chip = Chip();
        EXPECT_EQ(chip.flash[0], 0xFF) << "nothing written";
        EXPECT_EQ(chip.eeprom[0], 0xFF) << "nothing written";
    }
}

// ---- the real program ----

// A backup onto an existing file when the disk fills: the old backup stays
// whole, the failure names the cause, and no temporary file is left.
TEST_F(CliFormats, FullDiskLeavesTheOldBackupWhole) {
    Put("chip.bin", PatternBytes(16384, 21));
    const Bytes old = PatternBytes(700, 22);
    Put("old.bin", old);
    Shell(std::string(KIT_OBJCOPY) + " -I binary -O ihex old.bin backup.hex");
    const std::string before = Get("backup.hex");
    ASSERT_GT(before.size(), 1900u);
    const std::string scenario = std::string(kMega16) + "\nflash-file " + Path("chip.bin") + "\n";
    Spawn spawn;
    spawn.scenario = scenario;
    spawn.fileSizeLimit = 12288; // the new backup is about 45 KB
    CliRun run = Program({"read", "flash", "backup.hex"}, spawn);
    EXPECT_EQ(run.status, kExitFile) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "写文件错误\nbackup.hex：文件过大")) << Text(run);
    EXPECT_TRUE(Get("backup.hex") == before) << "the old backup was changed";
    std::vector<std::string> names = Names();
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& n) { return n.find("backup") != std::string::npos; }),
        1)
        << "a temporary file was left";

    // The old backup still programs; with room, the new one replaces it.
    spawn.scenario = kMega16;
    spawn.fileSizeLimit = 0;
    run = Program({"write", "flash", "backup.hex"}, spawn);
    EXPECT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载700字节")) << Text(run);
    spawn.scenario = scenario;
    run = Program({"-q", "read", "flash", "backup.hex"}, spawn);
    EXPECT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_GT(Get("backup.hex").size(), 40000u);
}

// A read that fails or is stopped leaves the old file as it was.
TEST_F(CliFormats, AFailedReadLeavesTheOldFile) {
    Put("backup.bin", "old contents");
    Spawn spawn;
    spawn.scenario = std::string("fail-from KQ417WriteRead 40\n") + kMega16 + "\n";
    CliRun run = Program({"-s", "read", "flash", "backup.bin"}, spawn);
    EXPECT_EQ(run.status, kExitTransfer) << Text(run);
    EXPECT_EQ(Get("backup.bin"), "old contents");
    EXPECT_EQ(Names().size(), 4u) << "backup.bin, run.kqs, out.txt, err.txt";
}

TEST_F(CliFormats, StandardInputAndOutput) {
    const Bytes image = PatternBytes(2000, 31);
    Put("image.bin", image);
    Shell(std::string(KIT_OBJCOPY) + " -I binary -O srec image.bin p.srec");
    Spawn spawn;
    spawn.scenario = kMega16;
    spawn.input = Path("p.srec");
    CliRun run = Program({"write", "flash", "-"}, spawn);
    EXPECT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载2000字节")) << Text(run);

    // The image alone on standard output; the outcome goes to standard error.
    Put("chip.bin", image);
    spawn.scenario = std::string(kMega16) + "\nflash-file " + Path("chip.bin") + "\n";
    spawn.input = "/dev/null";
    run = Program({"read", "flash", "-"}, spawn);
    EXPECT_EQ(run.status, kExitOk) << Text(run);
    Bytes whole = image;
    whole.resize(16384, 0xFF);
    EXPECT_TRUE(run.out == std::string(whole.begin(), whole.end()));
    EXPECT_TRUE(HasLine(run.err, "读取成功,共读取16384字节")) << run.err;
    run = Program({"-q", "-F", "ihex", "read", "flash", "-"}, spawn);
    EXPECT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_EQ(run.out.rfind(":10000000", 0), 0u);
    EXPECT_NE(run.out.find(":00000001FF\r\n"), std::string::npos);

    // A closed pipe: a file error, not death by SIGPIPE.
    spawn.closedOutput = true;
    run = Program({"read", "flash", "-"}, spawn);
    EXPECT_EQ(run.status, kExitFile) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "写文件错误\n标准输出：断开的管道")) << Text(run);
}

// Nothing blocks on a FIFO; Ctrl+C ends the wait for standard input.
TEST_F(CliFormats, FifoRefusedAndCtrlCWhileWaitingForInput) {
    ASSERT_EQ(mkfifo(Path("fifo.hex").c_str(), 0600), 0);
    Spawn spawn;
    spawn.scenario = kMega16;
    const auto start = std::chrono::steady_clock::now();
    CliRun run = Program({"--lang", "en", "write", "flash", "fifo.hex"}, spawn);
    EXPECT_EQ(run.status, kExitFile) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "cannot open the file\nfifo.hex: not a regular file")) << Text(run);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    spawn.inputPipe = true;
    spawn.interruptAfterMs = 500;
    run = Program({"write", "flash", "-"}, spawn);
    EXPECT_EQ(run.status, kExitStopped) << Text(run);
    EXPECT_TRUE(HasLine(run.err, "用户终止")) << Text(run);
}

// Standard input is read once: `program -` takes an ELF file's flash, EEPROM,
// fuses and lock from it, as from the file by its name.
TEST_F(CliFormats, ProgramFromStandardInput) {
    if (!HaveAvrTools()) GTEST_SKIP() << kNoAvrTools;
    Shell(std::string("cp '") + KIT_AVR_ELF + "' program.elf");
    Shell(std::string(KIT_AVR_OBJCOPY) + " -O binary -R .eeprom -R .fuse -R .lock -R .signature "
                                         "program.elf flash.bin");
    const std::string flash = Get("flash.bin");
    Spawn spawn;
    spawn.scenario = kMega88;
    spawn.input = Path("program.elf");
    const CliRun run = Program({"program", "-"}, spawn);
    ASSERT_EQ(run.status, kExitOk) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载" + std::to_string(flash.size()) + "字节"))
        << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载5字节")) << Text(run) << "the EEPROM";
    EXPECT_TRUE(HasLine(run.out, "MEGA88写配置成功!")) << Text(run);
}

// A backup that may not be written is refused, also where its folder would
// let a rename replace it, and stays as it was: the program runs as a user
// who is not root (nobody, when the test runs as root).
TEST_F(CliFormats, AReadOnlyBackupIsNotReplaced) {
    Put("chip.bin", PatternBytes(4096, 23));
    const std::string scenario = std::string(kMega16) + "\nflash-file " + Path("chip.bin") + "\n";
    Put("backup.hex", ":00000001FF\n");
    ASSERT_EQ(chmod(Path("backup.hex").c_str(), 0444), 0);
    struct Case {
        const char* name;
        mode_t folder;
    } cases[] = {
        {"a folder the user may write (a rename would replace the file)", 0777},
        {"a folder the user may only read", 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(dir_.c_str(), c.folder), 0);
        Spawn spawn;
        spawn.scenario = scenario;
        spawn.asNobody = true;
        const CliRun run = Program({"read", "flash", "backup.hex"}, spawn);
        chmod(dir_.c_str(), 0700);
        EXPECT_EQ(run.status, kExitFile) << Text(run);
        EXPECT_TRUE(HasLine(run.err, "创建文件失败\nbackup.hex：权限不够")) << Text(run);
        EXPECT_EQ(Get("backup.hex"), ":00000001FF\n");
        std::vector<std::string> names = Names();
        EXPECT_EQ(std::count_if(
                      names.begin(), names.end(),
                      [](const std::string& n) { return n.find("backup") != std::string::npos; }),
                  1)
            << "a temporary file was left";
    }
}

} // namespace
