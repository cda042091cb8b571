// The interpreter's wildcard rules, pinned the same on every platform: they
// are what Windows' own interpreter does, which Wine's does not.
#include "scriptrun/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool match;
};

TEST(MatchWildcard, FollowsTheWindowsRules) {
    const WildcardCase cases[] = {
        // The install script's pattern: name parts of one to five characters.
        {"?????.big", "0127.big", true},
        {"?????.big", "15610.big", true},
        {"?????.big", "a.big", true},
        {"?????.big", "15610.BIG", true},
        {"?????.big", "x.y.big", true},  // name part "x.y"
        {"?????.big", "123456.big", false},
        {"?????.big", "ab.cde.big", false},  // name part of six
        {"?????.big", ".big", false},        // a leading dot starts no extension
        {"?????.big", "15610.bi", false},
        {"?????.big", "15610.bigx", false},
        {"?????.big", "15610.big.bak", false},
        {"?????.big", "15610", false},
        // Only trailing `?` may match nothing.
        {"a?c.txt", "abc.txt", true},
        {"a?c.txt", "ac.txt", false},
        {"?1?.big", "1.big", false},
        {"?1?.big", "a1.big", true},
        // The extension's own trailing `?` may match nothing too.
        {"*.b??", "x.b", true},
        {"*.b??", "x.big", true},
        {"*.b??", "x.bigg", false},
        // Without a dot the whole name is matched and `?` skips no dot.
        {"abc??", "abc", true},
        {"abc??", "abcde", true},
        {"abc??", "abcdef", false},
        {"abc??", "abc.d", false},
        {"*", "anything.at.all", true},
        {"*.*", "noextension", true},
        {"*.big", "a.b.big", true},
        {"*.big", "big", false},
        {"a*b*c.t*t", "aXbYbZc.tXt", true},
        {"a*b*c.t*t", "aXcYb.tt", false},
        {"IMPBIG.EXE", "impbig.exe", true},
        {"impbig.exe", "impbig.ex", false},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(scriptrun::MatchWildcard(c.pattern, c.name), c.match)
            << c.pattern << " vs " << c.name;
    }
}

// A matcher that backtracks over every way of placing the stars never ends
// on these; one that tracks the reachable pattern positions answers at once.
TEST(MatchWildcard, ManyStarsOnALongNameEnd) {
    const std::string name(4000, 'a');
    EXPECT_FALSE(scriptrun::MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(scriptrun::MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
    EXPECT_FALSE(scriptrun::MatchWildcard("*a*a*a*a*a*a*a*a.*b*b*b*b*b*b*b*c",
                                          name + "." + std::string(4000, 'b')));
}

}  // namespace
