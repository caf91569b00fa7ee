/*
 * Checks how a script is cut into batches at terminator lines, and which outcome is reported when
 * it can't be sent whole. Most tests go through run(), which puts the text in a temporary file and
 * collects each batch that the callback receives. A batch is sent when its terminator is reached,
 * so batches before a failure have already gone out.
 */
#include "tools/cpinstall/scriptbatches.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using cpinstall::ScriptOutcome;

struct Sent {
    ScriptOutcome outcome;
    std::vector<std::string> batches;
};

// failAt counts from zero: with 1 the second batch is recorded and then refused. The default of -1
// matches no batch.
Sent run(const std::string& script, const std::string& terminator = "go", int failAt = -1) {
    Sent sent{};
    std::FILE* file = std::tmpfile();
    std::fwrite(script.data(), 1, script.size(), file);
    // Writing left the position at the end of the file, and a stream also needs repositioning
    // between writing and reading.
    std::rewind(file);
    sent.outcome = cpinstall::sendScriptBatches(file, terminator, [&](const std::string& batch) {
        sent.batches.push_back(batch);
        return static_cast<int>(sent.batches.size()) - 1 != failAt;
    });
    std::fclose(file);
    return sent;
}

TEST(ScriptBatches, TerminatorLinesInAnyCaseEndBatches) {
    // "goto x" ends a batch because it begins with the terminator, while "  go" is ordinary text
    // because of its leading blanks. The last "go" counts without a newline.
    Sent sent = run("create proc a as select 1\nGO\n"
                    "create proc b as select 2\ngo\n"
                    "create proc c\nas select 3\nGo   \n"
                    "select 4\ngoto x\n"
                    "  go\nselect 5\n"
                    "go");
    EXPECT_EQ(sent.outcome, ScriptOutcome::Sent);
    EXPECT_EQ(sent.batches,
              (std::vector<std::string>{"create proc a as select 1\n", "create proc b as select 2\n",
                                        "create proc c\nas select 3\n", "select 4\n",
                                        "  go\nselect 5\n"}));
}

TEST(ScriptBatches, EmptyBatchesAreNotSentAndTheTailIsNot) {
    // The first "go" has nothing before it and sends nothing. The blank line makes a batch of one
    // newline, which is sent; "GO" directly after "go" sends nothing again.
    Sent sent = run("go\n\ngo\nselect 1\ngo\nGO\nselect 'never sent'\n");
    EXPECT_EQ(sent.outcome, ScriptOutcome::Sent);
    EXPECT_EQ(sent.batches, (std::vector<std::string>{"\n", "select 1\n"}));
}

TEST(ScriptBatches, WithoutAnyTerminatorTheScriptIsInvalid) {
    Sent sent = run("select 1\nselect 2\n");
    EXPECT_EQ(sent.outcome, ScriptOutcome::NoTerminator);
    EXPECT_TRUE(sent.batches.empty());
    // An empty script counts as having no terminator, not as a success with nothing to send.
    EXPECT_EQ(run("").outcome, ScriptOutcome::NoTerminator);
}

TEST(ScriptBatches, ChosenTerminator) {
    Sent sent = run("select 1\ngo\nselect 2\n~~ end\nselect 3\n~~\n", "~~");
    EXPECT_EQ(sent.outcome, ScriptOutcome::Sent);
    EXPECT_EQ(sent.batches, (std::vector<std::string>{"select 1\ngo\nselect 2\n", "select 3\n"}));
}

TEST(ScriptBatches, AFailedBatchStopsTheScript) {
    Sent sent = run("select 1\ngo\nselect 2\ngo\nselect 3\ngo\n", "go", 1);
    EXPECT_EQ(sent.outcome, ScriptOutcome::BatchFailed);
    EXPECT_EQ(sent.batches, (std::vector<std::string>{"select 1\n", "select 2\n"}));
}

TEST(ScriptBatches, BatchesHoldAtMost64000Bytes) {
    std::string line(99, 'x');
    line += '\n'; // 100 bytes
    std::string full;
    // 640 lines of 100 bytes make exactly 64000, the largest batch that is accepted.
    for (int i = 0; i < 640; ++i)
        full += line;
    Sent sent = run(full + "go\n");
    EXPECT_EQ(sent.outcome, ScriptOutcome::Sent);
    ASSERT_EQ(sent.batches.size(), 1u);
    EXPECT_EQ(sent.batches[0].size(), 64000u);

    sent = run(full + "y\ngo\n");
    EXPECT_EQ(sent.outcome, ScriptOutcome::TooBig) << "64001 bytes";
    // An oversized batch is not passed on in part; the callback isn't called for it.
    EXPECT_TRUE(sent.batches.empty());

    // One line longer than a batch may hold.
    EXPECT_EQ(run(std::string(70000, 'z') + "\ngo\n").outcome, ScriptOutcome::TooBig);
}

TEST(ScriptBatches, LongLinesStayWholeAndCarriageReturnsGo) {
    // A line longer than any read buffer whose later part begins with the
    // terminator is still one line of the batch.
    std::string longLine = std::string(254, 'a') + "go on\n";
    // The line has "go on" at offset 254, but only the start of a line counts. "go\r" still ends a
    // batch, and "select 1\r\n" arrives as "select 1\n".
    Sent sent = run(longLine + "go\r\nselect 1\r\nGO\r\n");
    EXPECT_EQ(sent.outcome, ScriptOutcome::Sent);
    EXPECT_EQ(sent.batches, (std::vector<std::string>{longLine, "select 1\n"}));
}

TEST(ScriptBatches, ReadErrorsFail) {
    // A stream opened for writing only cannot be read.
    std::FILE* file = std::fopen("/dev/null", "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(cpinstall::sendScriptBatches(file, "go", [](const std::string&) { return true; }),
              ScriptOutcome::ReadError);
    std::fclose(file);
}

} // namespace
