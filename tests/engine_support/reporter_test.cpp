/*
 * Pins how a message travels through linked reporters. Report formats the text and hands it to a
 * reporter, which passes it to its listeners first and then emits it itself if its level mask lets
 * the level through. Links are known at both ends, as Listeners and Sources, and a destroyed
 * reporter has to vanish from both. Order is checked through recorders that share one log, console
 * text through a temporary stream.
 */
#include "archive/reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_stream.h"

namespace archive {
namespace {

// Records every emitted message, tagged with the reporter's label, in one
// log shared by all recorders of a test so that the order across reporters
// shows.
struct Emitted {
    std::string who;
    int level;
    std::string text;
    // Lets a whole log be compared with an expected vector in one check.
    bool operator==(const Emitted&) const = default;
};

class Recorder : public Reporter {
public:
    // The log is held by reference, so it must outlive the recorder; the tests declare it first.
    Recorder(std::string label, std::vector<Emitted>& log) : label_(std::move(label)), log_(log) {}

protected:
    // Stores its own copy of the text, so an entry stays valid after the caller's buffer is gone.
    void Output(const char* text, int level) override { log_.push_back({label_, level, text}); }

private:
    std::string label_;
    std::vector<Emitted>& log_;
};

// What a ConsoleReporter writes, read back from a temporary stream.
class ConsoleCapture {
public:
    ConsoleCapture() : stream_(testsupport::ScratchStream()) {}
    ~ConsoleCapture() {
        // The check matters because fclose must not be given a null stream.
        if (stream_) std::fclose(stream_);
    }
    std::FILE* stream() { return stream_; }
    std::string Text() {
        // C demands a flush or a reposition between writing to a stream and reading from it, and
        // the rewind makes the read start at the first byte.
        std::fflush(stream_);
        std::rewind(stream_);
        std::string out;
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stream_)) > 0) out.append(buf, n);
        return out;
    }

private:
    std::FILE* stream_;
};

TEST(ReporterTest, ConsoleLinesByLevel) {
    struct Case {
        int level;
        const char* expected;
    };
    // Levels are bits: 3 is kInfo and kWarning together, so no single name fits, and -1 has every
    // bit set. Level 0 has none, so no mask can match it.
    const Case cases[] = {
        {kInfo, "info: msg\r\n"},   {kWarning, "warning: msg\r\n"},
        {kError, "error: msg\r\n"}, {kCritical, "critical: msg\r\n"},
        {kDebug, "debug: msg\r\n"}, {kLog, "log: msg\r\n"},
        {3, ": msg\r\n"},                     // two bits: emitted, with an empty name
        {64, ": msg\r\n"},          {0, ""},  // level 0 reaches nobody's output
        {-1, ": msg\r\n"},
    };
    for (const Case& c : cases) {
        ConsoleCapture capture;
        {
            ConsoleReporter console(capture.stream());
            Report(console, c.level, "%s", "msg");
        }
        EXPECT_EQ(capture.Text(), c.expected) << "level " << c.level;
    }
    EXPECT_STREQ(LevelName(0), "unknown");
}

TEST(ReporterTest, ReportOnOwnedChannelPrintsThroughAttachedConsole) {
    ConsoleCapture capture;
    // Declared outside the block so that it outlives the channel, whose end must then empty the
    // console's list of sources.
    ConsoleReporter console(capture.stream());
    {
        Reporter messages;  // stands for the archive object's channel
        messages.AddListener(&console);
        Report(messages, kError, "Can't open %s for reading", "fe\\portapt.viv");
        Report(messages, kInfo, "Entry %d of %i", 3, -1);
    }
    EXPECT_EQ(capture.Text(),
              "error: Can't open fe\\portapt.viv for reading\r\ninfo: Entry 3 of -1\r\n");
    EXPECT_TRUE(console.Sources().empty());
}

TEST(ReporterTest, EmptyFormatOrTextIsDropped) {
    std::vector<Emitted> log;
    Recorder r("r", log);
    const char* empty = "";
    Report(r, kError, empty);
    Report(r, kError, nullptr);
    Report(r, kError, "%s", "");  // formats to an empty text
    // Dispatch is called directly here, so the formatting in Report can't be what drops the text.
    r.Dispatch(kError, "");
    r.Dispatch(kError, nullptr);
    EXPECT_TRUE(log.empty());
}

TEST(ReporterTest, LongTextIsCutTo4095Characters) {
    std::vector<Emitted> log;
    Recorder r("r", log);
    // The limit applies to the formatted result, not to the argument: "x", 4095 letters and "y"
    // make 4097 characters, of which "x" and 4094 letters stay.
    const std::string exact(4095, 'a');
    const std::string longer(5000, 'b');
    Report(r, kInfo, "%s", exact.c_str());
    Report(r, kInfo, "%s", longer.c_str());
    Report(r, kInfo, "x%sy", exact.c_str());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, exact);
    EXPECT_EQ(log[1].text, std::string(4095, 'b'));
    EXPECT_EQ(log[2].text, "x" + std::string(4094, 'a'));
}

TEST(ReporterTest, ChainEmitsDeepestFirstAndListenersInAddedOrder) {
    std::vector<Emitted> log;
    Recorder r("R", log), a("A", log), b("B", log), c("C", log);
    // R feeds A and then C, and A feeds B. A message to R goes down to B before A emits, then to
    // C, and R itself comes last.
    r.AddListener(&a);
    a.AddListener(&b);
    r.AddListener(&c);
    Report(r, kWarning, "w");
    const std::vector<Emitted> expected = {
        {"B", kWarning, "w"}, {"A", kWarning, "w"}, {"C", kWarning, "w"}, {"R", kWarning, "w"}};
    EXPECT_EQ(log, expected);
}

TEST(ReporterTest, MaskFiltersOwnOutputButListenersStillReceive) {
    std::vector<Emitted> log;
    Recorder console("console", log), below("below", log);
    console.AddListener(&below);
    console.SetLevelMask(kError);
    EXPECT_EQ(console.LevelMask(), kError);
    // A level passes when it shares a bit with the mask: 5 is 4 + 1 and so passes kError (4),
    // while 1, 2 and 8 don't.
    for (int level : {1, 2, 4, 8, 5}) {
        Report(console, level, "m%d", level);
    }
    const std::vector<Emitted> expected = {
        {"below", kInfo, "m1"},    {"below", kWarning, "m2"},  {"below", kError, "m4"},
        {"console", kError, "m4"}, {"below", kCritical, "m8"}, {"below", 5, "m5"},
        {"console", 5, "m5"},
    };
    EXPECT_EQ(log, expected);
}

TEST(ReporterTest, AddTwiceDeliversOnceAndRemoveKeepsOthersInOrder) {
    std::vector<Emitted> log;
    Recorder r("R", log), a("A", log), b("B", log), c("C", log);
    r.AddListener(&a);
    r.AddListener(&b);
    // The repeated add must change neither A's place before B nor the single entry in A's sources.
    r.AddListener(&a);
    r.AddListener(&c);
    EXPECT_EQ(r.Listeners(), (std::vector<Reporter*>{&a, &b, &c}));
    EXPECT_EQ(a.Sources(), (std::vector<Reporter*>{&r}));

    r.RemoveListener(&b);
    r.RemoveListener(&b);  // not listening any more: ignored
    r.RemoveListener(&r);  // never listened: ignored
    EXPECT_EQ(r.Listeners(), (std::vector<Reporter*>{&a, &c}));
    EXPECT_TRUE(b.Sources().empty());

    Report(r, kInfo, "x");
    const std::vector<Emitted> expected = {{"A", kInfo, "x"}, {"C", kInfo, "x"}, {"R", kInfo, "x"}};
    EXPECT_EQ(log, expected);
}

TEST(ReporterTest, DestroyedReporterDetachesFromAllSourcesAndListeners) {
    std::vector<Emitted> log;
    Recorder s1("S1", log), s2("S2", log), s3("S3", log), below("below", log);
    // Held by pointer so that it can be destroyed in mid-test while its neighbours live on.
    auto middle = std::make_unique<Recorder>("M", log);
    s1.AddListener(middle.get());
    s2.AddListener(&s3);
    // S2 reaches M both directly and through S3, so M must be taken out of two lists on that path
    // as well as out of S1's.
    s2.AddListener(middle.get());
    s3.AddListener(middle.get());
    middle->AddListener(&below);
    ASSERT_EQ(middle->Sources().size(), 3u);

    middle.reset();
    EXPECT_TRUE(s1.Listeners().empty());
    EXPECT_EQ(s2.Listeners(), (std::vector<Reporter*>{&s3}));
    EXPECT_TRUE(s3.Listeners().empty());
    EXPECT_TRUE(below.Sources().empty());

    // Nothing dangles: messages still flow through what is left.
    Report(s2, kInfo, "after");
    // S3 still listens to S2 and so emits first; the log shows nothing from "below", which was
    // linked only through M.
    const std::vector<Emitted> expected = {{"S3", kInfo, "after"}, {"S2", kInfo, "after"}};
    EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace archive
