/*
 * Tests error reporting from message texts to per-thread lists. A report creates a record in the
 * calling thread's current list, and values streamed into it fill its placeholders. When a record
 * can't be kept, the caller gets a dummy that swallows the values, so reporting code needs no
 * checks. Memory errors are held as a pending state with one shared record, which still works when
 * allocation fails. Lists nest through setErrorList and giveUpErrorList, and those calls have to
 * be paired.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win/codepage.h"
#include "platform/win/sysmem.h"
#include "support/nxerror.h"
#include "support/ram.h"
#include "support/tests/errorscope.h"

namespace {

// The returned length must match the text up to its terminator.
std::string message(uint16_t number) {
    char field[NX_MESSAGE_FIELD];
    int n = nxLoadMessage(number, field);
    EXPECT_EQ(static_cast<size_t>(n), std::string(field).size());
    return field;
}

TEST(Messages, TheSupportLibrarysTexts) {
    // Texts 2706 and 2707 begin with a blank so that they can be appended to an earlier message.
    const std::vector<std::pair<uint16_t, std::string>> texts = {
        {1501, "Cannot create file '%s1'."},
        {1502, "Cannot delete file: '%s1'."},
        {1503, "Not enough memory for this command."},
        {1504, "Cannot set current working directory to '%s1'."},
        {1506, "Insufficient disk space."},
        {1507, "Invalid file handle."},
        {1508, "Access to file denied '%s1'."},
        {1509, "File not found '%s1'."},
        {1512, "Whole or part of the region has already been locked."},
        {1524, "File name is too long: '%s1'."},
        {2701, "Number too large: %s1"},
        {2702, "Number contains an invalid character: %s1"},
        {2704, "Error parsing connect string at offset %n1. "},
        {2705, "Error parsing %s2 at offset %n1."},
        {2706, " Attribute '%s1' specified more than once."},
        {2707, " Attribute specified twice using keywords '%s1' and '%s2'."},
        {2708, "Invalid hexidecimal character found during conversion."},
        {2709, "Quicksort stack overflow"},
        {2710, "Too many sort keys."},
        {2716, "Cannot handle strings larger than 65500 bytes."},
        {2717, "Initialization file is not open."},
        {30040, "Cannot open file '%s1'."},
        {30041, "Error on input or output to a file."},
        {30042, "Cannot rename '%s1' to '%s2'."},
        {30045, "The maximum number of files are already open."},
        {30190, ""},
        {1505, ""},
    };
    for (const auto& [number, text] : texts)
        EXPECT_EQ(message(number), text) << number;
}

TEST(Messages, TheFieldIsBoundedOnACharacterBoundary) {
    std::string longText(300, 'a');
    char field[NX_MESSAGE_FIELD];
    // Longer text is cut without an error, and the return value is the length that was kept.
    EXPECT_EQ(nxCopyMessageField(longText.data(), longText.size(), field), 255);
    vrnplat::selectCodePage(vrnplat::CodePage::DoubleByte);
    // The two-byte character occupies positions 254 and 255, so a cut at 255 would keep just its
    // first half. In the double-byte code page the copy stops at 254. In the single-byte one each
    // byte stands alone and 255 are kept.
    std::string wide = std::string(254, 'a') + "\x81\x61" + "bbb";
    EXPECT_EQ(nxCopyMessageField(wide.data(), wide.size(), field), 254); // the pair would not fit
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    EXPECT_EQ(nxCopyMessageField(wide.data(), wide.size(), field), 255);
}

TEST(Placeholders, FilledInCallOrder) {
    ErrorScope errors;
    // Values go by placeholder number, not by position in the text: 17 fills %n1 although %s2
    // comes first.
    addResourceError(2705) << uint32_t{17} << "connect string";
    EXPECT_EQ(errors.lastText(), "Error parsing connect string at offset 17.");

    // A two-digit number needs the x form, since %s10 would read as %s1 followed by a 0. Ten
    // values are streamed, and those numbered 3 to 9 have no placeholder and leave no trace. The
    // values come from temporary strings, so each must be taken over before its statement ends.
    NxError* tenth = new NxError(1, "[%s1|%sx10|%s2]", ERROR_TYPE_ERROR, 0, 0);
    NxErrorKeeper::addError(tenth);
    for (int i = 1; i <= 10; ++i)
        *tenth << ("p" + std::to_string(i)).c_str();
    EXPECT_STREQ(tenth->getErrorText(), "[p1|p10|p2]");

    // Text that a parameter inserted is never taken for a placeholder.
    addDatabaseError(2, 0, "%s1 and %s2") << "a %s2 b" << "second";
    EXPECT_EQ(errors.lastText(), "a %s2 b and second");
    // The inserted text looks exactly like the placeholder that is filled next, yet -5 goes to the
    // one in the template.
    addDatabaseError(3, 0, "%s1%n2") << "%n2" << int32_t{-5};
    EXPECT_EQ(errors.lastText(), "%n2-5");

    // Appended text counts its placeholders from 1 again.
    addDatabaseError(4, 0, "File '%s1'.") << "a.txt";
    NxErrorKeeper::appendTextToLastError(" Line %n1.") << uint32_t{12};
    EXPECT_EQ(errors.lastText(), "File 'a.txt'. Line 12.");
    appendResourceText(2706) << "DSN";
    EXPECT_EQ(errors.lastText(), "File 'a.txt'. Line 12. Attribute 'DSN' specified more than once.");

    NxParamString quoted;
    ASSERT_EQ(quoted.initialize("name = %s1"), NX_OK);
    // Puts the value in quotes and doubles any quote inside it, so it's becomes 'it''s'.
    ASSERT_EQ(quoted.setQuotedParam("it's", '\''), NX_OK);
    EXPECT_STREQ(quoted.cString(), "name = 'it''s'");
    ASSERT_EQ(quoted.setParam(NxSubString("unused")), NX_OK); // no %s2: its number is used up
    EXPECT_EQ(quoted.paramCount, 2u);
}

TEST(NxErrorList, AListWithoutKeepAllKeepsWarningsUpToTheFirstError) {
    ErrorScope errors(0);
    addDatabaseError(1, 0, "first warning", ERROR_TYPE_WARNING);
    EXPECT_EQ(errors.list.getErrorsMix(), MIX_WARNINGS);
    addDatabaseError(2, 0, "the error %s1") << "x";
    // Once an error is held, this list turns away later errors and warnings alike. The reference
    // is still usable: it refers to the dummy, which ignores what is streamed into it.
    NxError& dropped = addDatabaseError(3, 0, "second error %s1");
    EXPECT_TRUE(dropped.isDummy());
    dropped << "ignored";
    EXPECT_STREQ(dropped.getErrorText(), "");
    addDatabaseError(4, 0, "late warning", ERROR_TYPE_WARNING);
    addResourceError(2701) << "9";
    // Of the five reports the first warning and the first error remain.
    ASSERT_EQ(errors.list.count, 2u);
    EXPECT_EQ(errors.list.at(1)->number, 2u);
    EXPECT_EQ(errors.lastText(), "the error x");
    EXPECT_EQ(errors.list.getErrorsMix(), MIX_ERRORS_AND_WARNINGS);
}

TEST(NxErrorList, KeepAllKeepsEverything) {
    ErrorScope errors;
    for (uint16_t n = 1; n <= 3; ++n)
        addDatabaseError(n, 100 + n, "error");
    addDatabaseError(4, 0, "warning", ERROR_TYPE_WARNING);
    EXPECT_EQ(errors.list.count, 4u);
    // The last record is the warning, whose native number is 0. Removing it uncovers the third
    // error, with 100 + 3 = 103.
    EXPECT_EQ(NxErrorKeeper::getLastNativeError(), 0);
    NxErrorKeeper::clearLastError();
    EXPECT_EQ(NxErrorKeeper::getLastNativeError(), 103);
    EXPECT_EQ(errors.list.getErrorsMix(), MIX_ERRORS);
    // Turns the records behind position 0 into warnings and leaves the one at 0 an error, hence
    // the mixed result.
    errors.list.setWarningAfterPos(0);
    EXPECT_EQ(errors.list.getErrorsMix(), MIX_ERRORS_AND_WARNINGS);
    EXPECT_FALSE(errors.list.at(0)->isWarning());
    EXPECT_TRUE(errors.list.at(2)->isWarning());

    // Records 1 2 3 become 3 1 2.
    errors.list.moveLastErrorToPos(0);
    std::vector<int> order;
    for (NxError* e = errors.list.getFirstNode(); e; e = errors.list.getNextNode())
        order.push_back(e->number);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    // This also positions the list, so getNextNode goes on from here to the record at 2.
    EXPECT_EQ(errors.list.getNodeAtPos(1)->number, 1);
    EXPECT_EQ(errors.list.getNextNode()->number, 2);
    EXPECT_EQ(errors.list.getNodeAtPos(3), nullptr);

    // Starts at position 1, so the first text stays without the mark. The separator in the joined
    // text goes between records, not at the ends.
    errors.list.appendTextStartingAtPos("!", 1);
    NxString all;
    ASSERT_EQ(errors.list.concatErrors(&all, '|'), NX_OK);
    EXPECT_STREQ(all.cString(), "error|error!|error!");
    // The removed record passes to the caller, who deletes it.
    NxError* first = errors.list.removeFirstError();
    EXPECT_EQ(first->number, 3);
    delete first;
    EXPECT_EQ(errors.list.count, 2u);
}

TEST(NxErrorList, APendingMemoryErrorOnAnEmptyList) {
    ErrorScope errors;
    EXPECT_EQ(errors.list.getErrorsMix(), MIX_NONE);
    // No record is added to the list, so count stays 0. The error shows through the mix and
    // through getLastError, which returns the shared record. Code that looks at count alone would
    // miss it.
    NxErrorKeeper::addMemoryError();
    EXPECT_EQ(errors.list.count, 0u);
    EXPECT_EQ(errors.list.getErrorsMix(), MIX_ERRORS); // later steps decide by the mix
    NxError* last = errors.list.getLastError();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->number, NX_MEMORY_ERROR_NUMBER);
    EXPECT_STREQ(last->getErrorText(), "Out Of Memory");

    // The "last record" operations never change the shared record.
    NxErrorKeeper::appendTextToLastError(" more") << "x";
    NxErrorKeeper::setLastErrorType(ERROR_TYPE_WARNING);
    EXPECT_STREQ(nxMemoryError().getErrorText(), "Out Of Memory");
    EXPECT_FALSE(nxMemoryError().isWarning());

    // Ends the pending state and returns the shared record, which the caller must not delete.
    EXPECT_EQ(errors.list.removeLastError(), &nxMemoryError());
    EXPECT_EQ(errors.list.getLastError(), nullptr);
    EXPECT_EQ(errors.list.getErrorsMix(), MIX_NONE);
}

TEST(NxErrorList, TheMemoryErrorRanksAsTheFirstError) {
    ErrorScope errors(0);
    addDatabaseError(1, 0, "warning", ERROR_TYPE_WARNING);
    addDatabaseError(2, 0, "error");
    NxErrorKeeper::addMemoryError(); // replaces the error of a list without keepAll
    // The error was replaced and the warning stays, so count is 1 while the memory error ranks
    // behind it as the last.
    ASSERT_EQ(errors.list.count, 1u);
    EXPECT_EQ(errors.lastNumber(), NX_MEMORY_ERROR_NUMBER);
    EXPECT_TRUE(addDatabaseError(3, 0, "dropped").isDummy());
    EXPECT_EQ(errors.list.count, 1u);
    // Clearing the pending memory error uncovers the warning.
    NxErrorKeeper::clearLastError();
    EXPECT_EQ(errors.lastNumber(), 1);
}

TEST(NxErrorList, ExhaustionWhileReporting) {
    ErrorScope errors;
    // The record has to exist before allocation is made to fail, so that the failure strikes the
    // filling of its placeholder.
    ASSERT_EQ(addDatabaseError(1, 0, "value: %s1").number, 1);
    std::string big(20000, 'v');
    // Makes the next allocation fail. The 20000 characters need a larger text buffer, so the
    // insertion runs into it.
    vrnplat::systemFailNextAllocations(1);
    NxError& after = *errors.list.getLastError() << big.c_str();
    // Disarms the failure, so that an unused one can't strike later code.
    vrnplat::systemFailNextAllocations(0);
    EXPECT_TRUE(after.isDummy()); // the rest of the chain is ignored
    EXPECT_TRUE(errors.list.memoryErrorPending());
    errors.list.removeLastError();
    // The failed insertion left the record whole, with its placeholder unfilled.
    EXPECT_STREQ(errors.list.getLastError()->getErrorText(), "value: %s1");

}

TEST(NxErrorKeeper, NestedListsOnOneThread) {
    NxErrorList outer;
    NxErrorList inner;
    // The lists form a stack linked through previous, and reports go to the one set last.
    NxErrorKeeper::setErrorList(&outer);
    NxErrorKeeper::setErrorList(&inner);
    EXPECT_EQ(inner.previous, &outer);
    addDatabaseError(1, 0, "inner");
    // A link to itself would cut off the outer list and send a walk along previous round forever.
    // The repeated call still counts, so inner has to be given up twice before outer is current
    // again.
    NxErrorKeeper::setErrorList(&inner); // already current: not linked to itself
    EXPECT_EQ(inner.previous, &outer);
    EXPECT_EQ(NxErrorKeeper::giveUpErrorList(), &inner);
    EXPECT_EQ(NxErrorKeeper::currentList(), &inner);
    EXPECT_EQ(NxErrorKeeper::giveUpErrorList(), &inner);
    EXPECT_EQ(NxErrorKeeper::currentList(), &outer);
    addDatabaseError(2, 0, "outer");
    EXPECT_EQ(NxErrorKeeper::giveUpErrorList(), &outer);
    EXPECT_EQ(NxErrorKeeper::currentList(), nullptr);
    EXPECT_EQ(inner.count, 1u);
    EXPECT_EQ(outer.count, 1u);
    EXPECT_EQ(outer.at(0)->number, 2);

    int owner = 0;
    NxErrorList owned(&owner);
    NxErrorKeeper::setErrorList(&owned);
    EXPECT_EQ(NxErrorKeeper::getOwnerOfList(), &owner);
    // The list is a local, so it has to be given up before it goes out of scope, or the thread
    // would keep a pointer to it.
    NxErrorKeeper::giveUpErrorList();
}

TEST(NxErrorKeeper, ThreadsReportIntoTheirOwnLists) {
    std::vector<std::thread> threads;
    // One counter per thread, so the threads write to separate elements and need no lock. The
    // values are compared after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            // A new thread has no list, so each one sets up its own. A record that strayed into
            // another thread's list would upset the count of 500 or the expected text.
            ErrorScope errors;
            for (int i = 0; i < 500; ++i)
                addDatabaseError(static_cast<uint16_t>(t + 1), i, "thread %n1 record %n2")
                    << int32_t{t} << int32_t{i};
            if (errors.list.count != 500)
                ++wrong[t];
            for (uint32_t i = 0; i < errors.list.count; ++i) {
                std::string expected = "thread " + std::to_string(t) + " record " + std::to_string(i);
                if (errors.list.at(i)->number != t + 1 || expected != errors.list.at(i)->getErrorText())
                    ++wrong[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, (std::vector<int>{0, 0, 0, 0}));
}

TEST(NxErrorKeeper, AThreadWithoutAListReportsIntoItsSink) {
    // Runs on a new thread because that is certain to start without a list and with its unlisted
    // count at 0.
    std::thread([] {
        ASSERT_EQ(NxErrorKeeper::currentList(), nullptr);
        size_t segments = ramSegmentCount();
        NxError& record = addResourceError(2701) << "123";
        EXPECT_TRUE(record.isDummy());
        addDatabaseError(5, 0, "x");
        NxErrorKeeper::addMemoryError();
        // The two ordinary errors and the memory error are counted but not kept, which is why the
        // last-error queries below find nothing.
        EXPECT_EQ(NxErrorKeeper::unlistedErrorCount(), 3u);
        EXPECT_EQ(NxErrorKeeper::getLastError(), nullptr);
        EXPECT_EQ(NxErrorKeeper::getLastErrorNumber(), 0u);
        NxErrorKeeper::clearLastError();
        EXPECT_EQ(ramSegmentCount(), segments); // nothing was allocated
    }).join();
}

} // namespace
