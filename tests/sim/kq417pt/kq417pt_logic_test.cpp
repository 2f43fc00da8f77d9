// The stand-in port library's scenario text, its file of event codes and the
// two ways it tells a port from a path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_feed.h"
#include "port_paths.h"
#include "pt_scenario.h"

namespace {

using ptsim::NotifyRule;
using ptsim::Scenario;

TEST(PtScenario, ReadsEveryKey) {
    Scenario s;
    std::string item;
    ASSERT_EQ(ptsim::ParseScenario(" ports=1, 3,20,255 ;kq417=3,255;busy=20;version=-5;yes=0x10000;"
                                   "notify=refuse-stop;events=C:\\t\\ev.txt;dir= C:\\t\\p ;"
                                   "receipt=C:\\t\\got.txt",
                                   s, item),
              ptsim::kParseOk)
        << item;
    EXPECT_EQ(s.ports, (std::vector<int>{1, 3, 20, 255}));
    EXPECT_TRUE(s.IsKq417(3));
    EXPECT_TRUE(s.IsKq417(255));
    EXPECT_FALSE(s.IsKq417(1));
    EXPECT_FALSE(s.IsKq417(2));
    EXPECT_TRUE(s.IsBusy(20));
    EXPECT_EQ(s.version, -5);
    EXPECT_EQ(s.yes, 0x10000);
    EXPECT_FALSE(s.RefusesStart());
    EXPECT_TRUE(s.RefusesStop());
    EXPECT_EQ(s.events, "C:\\t\\ev.txt");
    EXPECT_EQ(s.portDir, "C:\\t\\p");
    EXPECT_EQ(s.receipt, "C:\\t\\got.txt");
}

TEST(PtScenario, EmptyTextIsNoPortsVersion1AndEveryRequestAccepted) {
    Scenario s;
    std::string item;
    ASSERT_EQ(ptsim::ParseScenario("", s, item), ptsim::kParseOk);
    EXPECT_TRUE(s.ports.empty());
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.yes, 1);
    EXPECT_EQ(s.notify, NotifyRule::Accept);
}

TEST(PtScenario, NumbersAndRules) {
    struct Case {
        const char* text;
        int32_t version;
        NotifyRule rule;
    } cases[] = {
        {"version=2147483647", 2147483647, NotifyRule::Accept},
        {"version=-2147483648;notify=refuse", INT32_MIN, NotifyRule::RefuseBoth},
        {"version=0xFFFFFFFF;notify=refuse-start", -1, NotifyRule::RefuseStart},
        {"version=0x8000abcd;notify=accept", static_cast<int32_t>(0x8000abcdu), NotifyRule::Accept},
    };
    for (const Case& c : cases) {
        Scenario s;
        std::string item;
        ASSERT_EQ(ptsim::ParseScenario(c.text, s, item), ptsim::kParseOk) << c.text;
        EXPECT_EQ(s.version, c.version) << c.text;
        EXPECT_EQ(s.notify, c.rule) << c.text;
    }
}

TEST(PtScenario, RejectsFaultsAndKeepsTheOldValue) {
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"port=1", ptsim::kParseUnknownKey},
        {"ports", ptsim::kParseNoValue},
        {"ports=0", ptsim::kParseBadPort},
        {"ports=256", ptsim::kParseBadPort},
        {"ports=03", ptsim::kParseBadPort},
        {"ports=1,,2", ptsim::kParseBadPort},
        {"ports=1;kq417=2", ptsim::kParseNotAPort},
        {"busy=4", ptsim::kParseNotAPort},
        {"version=2147483648", ptsim::kParseBadNumber},
        {"version=0x100000000", ptsim::kParseBadNumber},
        {"version=", ptsim::kParseBadNumber},
        {"yes=0", ptsim::kParseYesIsZero},
        {"notify=off", ptsim::kParseBadRule},
    };
    for (const Case& c : cases) {
        Scenario s;
        s.version = 77;
        std::string item;
        EXPECT_EQ(ptsim::ParseScenario(c.text, s, item), c.result) << c.text;
        EXPECT_EQ(s.version, 77) << c.text;
    }
}

TEST(PtCodeFeed, WholeLinesOnlyInOrderAcrossPieces) {
    ptsim::CodeFeed feed;
    std::vector<int32_t> codes;
    const std::string text = "3\n-3\r\n  0 \n\n+7\nabc\n2147483648\n-2147483648\n12";
    // Byte by byte and in one piece give the same codes.
    for (char c : text)
        feed.Push(&c, 1, codes);
    EXPECT_EQ(codes, (std::vector<int32_t>{3, -3, 0, 7, INT32_MIN}));
    feed.Push("3\n", 2, codes);
    EXPECT_EQ(codes.back(), 123);
    codes.clear();
    feed.Push("45", 2, codes);
    feed.StartAt(0);
    feed.Push("6\n", 2, codes);
    EXPECT_EQ(codes, (std::vector<int32_t>{6}));
}

// The receipt's offset: the end of the last whole line taken, wherever the
// pieces end and wherever a start or a file written anew sets the feed.
TEST(PtCodeFeed, LinesEndIsTheEndOfTheLastWholeLine) {
    ptsim::CodeFeed feed;
    std::vector<int32_t> codes;
    EXPECT_EQ(feed.LinesEnd(), 0u);
    feed.StartAt(7); // a start after "12\n-12\n"
    EXPECT_EQ(feed.LinesEnd(), 7u);
    struct Piece {
        const char* bytes;
        uint64_t position, linesEnd;
    } pieces[] = {
        {"3", 8, 7},       {"\r\n-", 11, 10},   {"3\n", 13, 13},
        {"x\n\n", 16, 16}, {"5\n6\n-", 21, 20}, {"", 21, 20},
    };
    for (const Piece& p : pieces) {
        feed.Push(p.bytes, std::string(p.bytes).size(), codes);
        EXPECT_EQ(feed.Position(), p.position) << p.bytes;
        EXPECT_EQ(feed.LinesEnd(), p.linesEnd) << p.bytes;
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{3, -3, 5, 6}));
    feed.StartAt(0); // written anew: the line begun is forgotten
    EXPECT_EQ(feed.LinesEnd(), 0u);
    feed.Push("9", 1, codes);
    EXPECT_EQ(feed.LinesEnd(), 0u);
}

TEST(PtReceipt, TextAndItsReading) {
    for (uint64_t offset : {0ull, 17ull, 18446744073709551615ull}) {
        uint64_t got = 1;
        ASSERT_TRUE(ptsim::ParseReceipt(ptsim::ReceiptText(offset), got)) << offset;
        EXPECT_EQ(got, offset);
    }
    uint64_t got = 0;
    // A number written over a longer one, before the file is cut: the first line counts.
    ASSERT_TRUE(ptsim::ParseReceipt("8\n0\n", got));
    EXPECT_EQ(got, 8u);
    for (const char* text : {"", "12", "\n", "1 2\n", "-1\n", "0x10\n", "18446744073709551616\n"}) {
        got = 42;
        EXPECT_FALSE(ptsim::ParseReceipt(text, got)) << text;
        EXPECT_EQ(got, 42u) << text;
    }
}

TEST(PtCodeFeed, RejectsWhatIsNoDecimalCode) {
    for (const char* line : {"", " ", "0x10", "+-5", "--5", "5x", "1 2", "99999999999"}) {
        int32_t code = 42;
        EXPECT_FALSE(ptsim::ParseCodeLine(line, code)) << line;
    }
}

TEST(PtCodeFeed, NewLinesStartAfterTheLastBreak) {
    EXPECT_EQ(ptsim::StartOfNewLines(""), 0u);
    EXPECT_EQ(ptsim::StartOfNewLines("12"), 0u);
    EXPECT_EQ(ptsim::StartOfNewLines("3\n-3\n"), 5u);
    EXPECT_EQ(ptsim::StartOfNewLines("3\n-3\n1"), 5u);
}

TEST(PtPortPaths, DevicePath) {
    struct Case {
        const char* path;
        int port;
    } cases[] = {
        {"\\\\.\\COM3", 3},          {"\\\\.\\com21", 21}, {"\\\\.\\COM255", 255},
        {"\\\\.\\COM256", 0},        {"\\\\.\\COM0", 0},   {"\\\\.\\COM03", 0},
        {"\\\\.\\COM", 0},           {"COM3", 0},          {"\\\\?\\COM3", 0},
        {"\\\\.\\COM3 ", 0},         {"\\\\.\\LPT1", 0},   {nullptr, 0},
        {"\\\\.\\COM2147483647", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ptsim::PortOfDevicePath(c.path), c.port) << (c.path ? c.path : "null");
}

TEST(PtPortPaths, BackingPath) {
    const std::string folder = "\\\\?\\Z:\\tmp\\Ports";
    struct Case {
        const char* path;
        const char* folder;
        int port;
    } cases[] = {
        {"\\\\?\\Z:\\tmp\\ports\\port7", folder.c_str(), 7},
        {"\\\\?\\Z:\\tmp\\Ports\\PORT20", "\\\\?\\Z:\\tmp\\Ports\\", 20},
        {"\\\\?\\Z:\\tmp\\other\\port7", folder.c_str(), 0},
        {"\\\\?\\Z:\\tmp\\Ports\\sub\\port7", folder.c_str(), 0},
        {"\\\\?\\Z:\\tmp\\Ports\\port07", folder.c_str(), 0},
        {"\\\\?\\Z:\\tmp\\Ports\\port7.txt", folder.c_str(), 0},
        {"\\\\?\\Z:\\tmp\\Ports\\port", folder.c_str(), 0},
        {"\\\\?\\Z:\\anywhere\\port5", "", 5},
        {"port5", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ptsim::PortOfBackingPath(c.path, c.folder), c.port) << c.path;
}

} // namespace
