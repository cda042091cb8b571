// Reading a line before anything runs: FOR /F options and line splitting,
// arguments, percent expansion, echo and FOR forms.
#include "scriptrun/batch_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scriptrun::ForOptions;
using V = std::vector<std::string>;

// One row of the table below. An empty list stands for "no result", so a row cannot ask for a
// result that holds no values.
struct ForCase {
    const char* options;
    const char* line;
    V values;  // empty: the line runs no command
};

// Runs option parsing and line splitting together. With "tokens=2* delims=," the line "a,b,c,,d"
// gives token 2, "b", and then the untouched rest "c,,d", inner delimiters included. A missing
// token is an empty value as long as another requested one exists ("noext"); if none exists, as
// with token 3 of "a b", there is no result.
TEST(ForOptions, SplitLinesIntoTheLoopVariables) {
    const ForCase cases[] = {
        {"tokens=1,2 delims=.", "15610.big", {"15610", "big"}},
        {"tokens=1,2 delims=.", "x.y.big", {"x", "y"}},
        {"tokens=1,2 delims=.", "noext", {"noext", ""}},
        {"tokens=1,2 delims=.", "..a", {"a", ""}},   // leading delimiters skipped
        {"tokens=2,1 delims=.", "a.b", {"a", "b"}},  // variables follow token order
        {"tokens=1-3 delims=-", "a-b-c-d", {"a", "b", "c"}},
        {"tokens=2* delims=,", "a,b,c,,d", {"b", "c,,d"}},
        {"tokens=*", "  hello world ", {"hello world "}},
        {"", "one two", {"one"}},  // defaults: first blank-separated token
        {"delims=", " whole line ", {" whole line "}},
        {"delims=. ", "a b.c", {"a"}},  // a blank counts when it ends the options
        {"tokens=1,2 delims=.", ";comment", {}},
        {"eol=# tokens=1", ";kept", {";kept"}},
        {"tokens=3", "a b", {}},
    };
    for (const ForCase& c : cases) {
        // New for each row, so delimiters or tokens set by one row cannot reach the next.
        ForOptions options;
        ASSERT_TRUE(scriptrun::ParseForOptions(c.options, options)) << c.options;
        const auto values = scriptrun::SplitForLine(c.line, options);
        if (c.values.empty()) {
            EXPECT_FALSE(values.has_value()) << c.options << " / " << c.line;
        } else {
            // Must stop the test on failure, since the next check dereferences the optional.
            ASSERT_TRUE(values.has_value()) << c.options << " / " << c.line;
            EXPECT_EQ(*values, c.values) << c.options << " / " << c.line;
        }
    }
}

// Tokens count from 1 and ranges must ascend, so 0 and 3-1 fail. An empty value is refused for
// tokens and eol, while the table above accepts an empty "delims=".
TEST(ForOptions, RejectsMalformedOptions) {
    for (const char* text :
         {"tokens=x", "tokens=0", "tokens=3-1", "tokens=", "bogus=1", "skip=n", "eol="}) {
        ForOptions options;
        EXPECT_FALSE(scriptrun::ParseForOptions(text, options)) << text;
    }
}

TEST(ForCommand, ParsesTheInstallScriptsLoop) {
    // The parser gets the text after the word FOR. Single quotes inside the parentheses mark a
    // command to run, and they are not part of the set.
    const auto command = scriptrun::ParseForCommand(
        "/F \"tokens=1,2 delims=.\" %i in ('dir ?????.big /b') DO ImpBIG /i fe\\portapt.viv %i.big "
        "%i.big /c");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->source, scriptrun::ForCommand::Source::Command);
    EXPECT_EQ(command->set, "dir ?????.big /b");
    EXPECT_EQ(command->variable, 'i');
    EXPECT_EQ(command->options.tokens, (std::vector<int>{1, 2}));
    EXPECT_EQ(command->options.delims, ".");
    // The body keeps its %i, because the values are put in later, once for each line the loop
    // reads.
    EXPECT_EQ(command->body, "ImpBIG /i fe\\portapt.viv %i.big %i.big /c");
    // Only %i occurs in the body, so the second value, "big", goes unused; the ".big" in the
    // result is the body's own text.
    EXPECT_EQ(scriptrun::SubstituteLoopVariables(command->body, command->variable, {"0127", "big"}),
              "ImpBIG /i fe\\portapt.viv 0127.big 0127.big /c");
    // The next letter is the second token; other letters and a lone % stay.
    EXPECT_EQ(scriptrun::SubstituteLoopVariables("%i-%j-%k-%I-%", 'i', {"a", "b"}), "a-b-%k-%I-%");
    // %~F drops the value's quotes, %~zF is the size of the file it names.
    const scriptrun::FileSizeOf size = [](std::string_view path) -> std::optional<std::uint64_t> {
        // Knows a single path, so the sizes expected here do not depend on files on the machine
        // running the test.
        if (path == "a b.viv") return 273456;
        return std::nullopt;
    };
    EXPECT_EQ(
        scriptrun::SubstituteLoopVariables("[%~F] [%~zF] [%~Zg] [%~x]", 'F', {"\"a b.viv\""}, size),
        "[a b.viv] [] [%~Zg] [%~x]");
    // The result has the form that ParseIfCommand reads as a comparison of two texts.
    EXPECT_EQ(scriptrun::SubstituteLoopVariables("if \"%~zF\"==\"1\" %F", 'F', {"a b.viv"}, size),
              "if \"273456\"==\"1\" a b.viv");
    // A file without a size gives empty text instead of leaving %~zF as written; the quotes in the
    // form above keep such a comparison parseable, as ""=="1".
    EXPECT_EQ(scriptrun::SubstituteLoopVariables("%~zF.", 'F', {"gone.viv"}, size), ".");
}

// What encloses the set picks the source: double quotes give a string, none give files, and
// backquotes under usebackq give a command.
TEST(ForCommand, SetKindsAndSyntaxErrors) {
    const auto string =
        scriptrun::ParseForCommand("/f \"tokens=2\" %a in (\"one two\") do echo %a");
    ASSERT_TRUE(string);
    EXPECT_EQ(string->source, scriptrun::ForCommand::Source::String);
    EXPECT_EQ(string->set, "one two");
    // Blanks at the ends of the set go, those between names stay, and parentheses in the body
    // belong to the body.
    const auto files = scriptrun::ParseForCommand("/f %a in ( a.txt  b.txt ) do echo (%a)");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->source, scriptrun::ForCommand::Source::Files);
    EXPECT_EQ(files->set, "a.txt  b.txt");
    EXPECT_EQ(files->body, "echo (%a)");
    const auto backq = scriptrun::ParseForCommand("/f \"usebackq\" %a in (`dir /b`) do echo %a");
    ASSERT_TRUE(backq);
    EXPECT_EQ(backq->source, scriptrun::ForCommand::Source::Command);
    // Without /F: a set of names.
    const auto names = scriptrun::ParseForCommand("%F in (a.viv  *.big) do echo %~zF");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->source, scriptrun::ForCommand::Source::Names);
    EXPECT_EQ(names->set, "a.viv  *.big");
    EXPECT_EQ(names->variable, 'F');
    // Each text breaks one thing: no body, no parentheses, no DO, no IN, a token of 0, or an
    // unclosed option quote.
    for (const char* bad :
         {"%a in (x) do ", "%a in x do echo", "/f %a in (x)", "/f %a (x) do echo %a",
          "/f \"tokens=0\" %a in (x) do y", "/f \"tokens=1 %a in (x) do y", "/f %a in (x) do "}) {
        EXPECT_FALSE(scriptrun::ParseForCommand(bad)) << bad;
    }
}

TEST(SplitArguments, BlanksSeparateAndQuotesGroup) {
    EXPECT_EQ(scriptrun::SplitArguments("ImpBIG /i fe\\portapt.viv 1.big  1.big /c"),
              (V{"ImpBIG", "/i", "fe\\portapt.viv", "1.big", "1.big", "/c"}));
    // Quotes inside a word join it instead of splitting it, so c"d e"f is one argument, and "" is
    // an argument of its own though empty.
    EXPECT_EQ(scriptrun::SplitArguments("tool \"a b\" c\"d e\"f \"\""),
              (V{"tool", "a b", "cd ef", ""}));
    EXPECT_EQ(scriptrun::SplitArguments(" \t "), V{});
}

TEST(ExpandPercents, DoublesVariablesAndParameters) {
    // Doubled signs shrink to one, which leaves %%i in the %i form that the FOR functions take.
    EXPECT_EQ(scriptrun::ExpandPercents("100%% done %%i"), "100% done %i");
    // %1 and %* are taken as parameters first, here empty; reading "1b" as a variable name between
    // two signs would give "a*c".
    EXPECT_EQ(scriptrun::ExpandPercents("a%1b%*c"), "abc");
    EXPECT_EQ(scriptrun::ExpandPercents("x%FACEPACK_SURELY_UNSET_VARIABLE%y"), "xy");
    // A lone sign is dropped and both blanks around it stay, whereas SubstituteLoopVariables keeps
    // a lone sign.
    EXPECT_EQ(scriptrun::ExpandPercents("lone % sign"), "lone  sign");
}

TEST(ParseEcho, Forms) {
    using K = scriptrun::EchoCommand::Kind;
    // One separator after the word is dropped and the rest is kept exactly, trailing blank
    // included. ON and OFF switch only when they are the whole text, so "off now" is printed.
    const struct {
        const char* line;
        K kind;
        const char* text;
    } cases[] = {
        {"echo hello  world ", K::Print, "hello  world "},
        {"Echo.", K::Print, ""},
        {"ECHO:x", K::Print, "x"},
        {"echo", K::ShowState, ""},
        {"echo   ", K::ShowState, ""},
        {"@echo Off", K::Print, "Off"},
        {"echo Off ", K::SwitchOff, ""},
        {"echo ON", K::SwitchOn, ""},
        {"echo off now", K::Print, "off now"},
    };
    // "@" is the caller's to strip: the line above is not an echo command.
    for (const auto& c : cases) {
        const auto echo = scriptrun::ParseEcho(c.line);
        // The kind and text in this row are placeholders that are never compared.
        if (c.line[0] == '@') {
            EXPECT_FALSE(echo) << c.line;
            continue;
        }
        ASSERT_TRUE(echo) << c.line;
        EXPECT_EQ(echo->kind, c.kind) << c.line;
        EXPECT_EQ(echo->text, c.text) << c.line;
    }
    EXPECT_FALSE(scriptrun::ParseEcho("echoes"));
    const auto words = scriptrun::SplitCommandWord("  del a.big b.big");
    EXPECT_EQ(words.word, "del");
    EXPECT_EQ(words.rest, "a.big b.big");
}

TEST(ParseIfCommand, ExistAndErrorlevelForms) {
    using K = scriptrun::IfCommand::Kind;
    // Fields that a form does not use are compared too, so the parser must leave name empty and
    // level 0 there.
    const struct {
        const char* text;
        K kind;
        bool negate;
        const char* name;
        int level;
        const char* command;
    } cases[] = {
        {"exist facepack-backup\\manifest.txt goto restore", K::Exist, false,
         "facepack-backup\\manifest.txt", 0, "goto restore"},
        {"NOT Exist \"a b.txt\"  del \"a b.txt\" ", K::Exist, true, "a b.txt", 0,
         "del \"a b.txt\""},
        {"errorlevel 1 goto failed", K::ErrorLevel, false, "", 1, "goto failed"},
        {"not ERRORLEVEL 255 echo x", K::ErrorLevel, true, "", 255, "echo x"},
        // TEXT1==TEXT2, quotes dropped: "name" holds TEXT1.
        {"not \"273456\"==\"273456\" goto failed", K::Equal, true, "273456", 0, "goto failed"},
        {"\"\"==\"1\" goto failed", K::Equal, false, "", 0, "goto failed"},
        {"a == b echo x", K::Equal, false, "a", 0, "echo x"},
        {"a== b echo x", K::Equal, false, "a", 0, "echo x"},
    };
    for (const auto& c : cases) {
        const auto command = scriptrun::ParseIfCommand(c.text);
        ASSERT_TRUE(command) << c.text;
        EXPECT_EQ(command->kind, c.kind) << c.text;
        EXPECT_EQ(command->negate, c.negate) << c.text;
        EXPECT_EQ(command->name, c.name) << c.text;
        EXPECT_EQ(command->level, c.level) << c.text;
        EXPECT_EQ(command->command, c.command) << c.text;
    }
    // The table has no column for the right-hand text. These inputs already parsed in the loop
    // above, whose assertion would have ended the test otherwise, so the results are dereferenced
    // directly.
    EXPECT_EQ(scriptrun::ParseIfCommand("\"\"==\"1\" goto failed")->other, "1");
    EXPECT_EQ(scriptrun::ParseIfCommand("a == b echo x")->other, "b");
    EXPECT_EQ(scriptrun::ParseIfCommand("a== b echo x")->other, "b");
    // A condition without a command after it is refused, and the error level must be a number as a
    // whole word, so "1x" fails.
    for (const char* bad : {"exist a.txt", "exist", "errorlevel x echo", "errorlevel 1x echo",
                            "a==b", "a == b", "a=b echo", "not", "/i exist a echo"}) {
        EXPECT_FALSE(scriptrun::ParseIfCommand(bad)) << bad;
    }
}

// Both functions end the name at the first blank and drop the colon, so a label and the GOTO
// naming it yield equal text. A line that is no label gives nullopt, but a blank GOTO gives an
// empty name.
TEST(Labels, DefinedAndNamedByGoto) {
    EXPECT_EQ(scriptrun::LabelOf(":restore"), "restore");
    EXPECT_EQ(scriptrun::LabelOf("  :end here"), "end");
    EXPECT_EQ(scriptrun::LabelOf("echo :x"), std::nullopt);
    EXPECT_EQ(scriptrun::GotoTarget(" :eof"), "eof");
    EXPECT_EQ(scriptrun::GotoTarget("failed now"), "failed");
    EXPECT_EQ(scriptrun::GotoTarget("  "), "");
}

}  // namespace
