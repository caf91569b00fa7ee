// The server driver's descriptor records: their creation values, the
// buffers they own and free, and copies of current-of-cursor records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/vrndescriptor.h"
#include "framework/tests/testdriver.h"
#include "support/ram.h"

namespace {

// A statement of the test driver with the server's descriptors.
class ServerDescStatement : public testdriver::TestStatement {
  public:
    // Calling initialize() here and not in the base constructor matters: a virtual call reaches
    // the overrides below only once the base part is finished. The check is an EXPECT because a
    // constructor cannot contain gtest's ASSERT macros, which return.
    explicit ServerDescStatement(BaseConnection* c) : TestStatement(c) { EXPECT_EQ(initialize(), NX_OK); }
    NxStatus allocIRD(BaseIRD** out) override {
        *out = new VrnIRD(this);
        return *out ? NX_OK : NX_ERROR;
    }
    NxStatus allocIPD(BaseIPD** out) override {
        *out = new VrnIPD(this);
        return *out ? NX_OK : NX_ERROR;
    }
    // The caller owns what comes back. The copy test calls this directly and puts both results in
    // unique_ptrs.
    NxStatus allocCofC(BaseCofC** out) override {
        *out = new VrnCofC(this);
        return *out ? NX_OK : NX_ERROR;
    }
};

class ServerDescriptors : public ::testing::Test {
  protected:
    // If the environment cannot be made, the ASSERT returns with the connection and statement
    // still null. gtest then skips the test body but still runs TearDown, whose deletes do nothing
    // on null.
    void SetUp() override {
        testdriver::registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        ASSERT_NE(env, nullptr);
        connection = new testdriver::TestConnection(env);
        statement = new ServerDescStatement(connection);
    }
    // Deletes in the reverse order of creation, since the statement was built on the connection
    // and the connection on the environment.
    void TearDown() override {
        delete statement;
        delete connection;
        delete env;
    }
    BaseEnv* env = nullptr;
    testdriver::TestConnection* connection = nullptr;
    ServerDescStatement* statement = nullptr;
};

// The casts show that the statement got its descriptors from the overrides above. Record 0 is
// there even while the count is 0, and records added by setCount start with the same values as it
// does.
TEST_F(ServerDescriptors, CreationValues) {
    ASSERT_NE(dynamic_cast<VrnIRD*>(statement->ird), nullptr);
    ASSERT_NE(dynamic_cast<VrnIPD*>(statement->ipd), nullptr);
    EXPECT_EQ(statement->ird->count(), 0);
    auto* r0 = dynamic_cast<VrnIRDRecord*>(statement->ird->record(0));
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(r0->length, -11);
    EXPECT_EQ(r0->valueArray, nullptr);
    auto* p0 = dynamic_cast<VrnIPDRecord*>(statement->ipd->record(0));
    ASSERT_NE(p0, nullptr);
    EXPECT_EQ(p0->recordNumber, 0);
    EXPECT_EQ(p0->parameterType, SQL_PARAM_INPUT);
    EXPECT_EQ(p0->paramTypeInEffect, SQL_PARAM_INPUT);
    ASSERT_EQ(statement->ipd->setCount(2), NX_OK);
    auto* p2 = dynamic_cast<VrnIPDRecord*>(statement->ipd->record(2));
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->recordNumber, 2);
    // The driver info is the address of the block embedded in the record, so it lives exactly as
    // long as the record. Capacity 0 means that no buffer has been reserved yet.
    EXPECT_EQ(p2->getDriverInfo(), &p2->block);
    EXPECT_EQ(p2->block.capacity, 0);
    ASSERT_EQ(statement->ird->setCount(1), NX_OK);
    EXPECT_NE(dynamic_cast<VrnIRDRecord*>(statement->ird->record(1)), nullptr);
    EXPECT_EQ(statement->ird->record(1)->length, -11);
}

// Records dropped by a smaller count or by the statement's end free what
// they own. Buffers larger than a segment get a segment of their own, which
// goes back to the system with them: the segment count shows a leak.
TEST_F(ServerDescriptors, RecordsFreeTheirBuffersWhenDropped) {
    constexpr int32_t BIG = 1 << 20;
    // The baseline is taken with the statement already built, so later differences come from the
    // buffers reserved in this test.
    size_t segments = ramSegmentCount();
    ASSERT_EQ(statement->ird->setCount(3), NX_OK);
    // Only records 2 and 3 get buffers, because the later setCount(1) drops exactly these and
    // keeps record 1.
    for (uint32_t i = 2; i <= 3; ++i) {
        auto* r = static_cast<VrnIRDRecord*>(statement->ird->record(i));
        // The width has to be set before allocArrays, which sizes the value array from it: one row
        // of 1 << 20 = 1048576 bytes. The length and indicator arrays for one row take 4 and 2
        // bytes and add no segment.
        r->valueWidth = BIG;
        ASSERT_EQ(r->allocArrays(1), NX_OK);
        EXPECT_EQ(ramSize(r->copiedLengths), sizeof(int32_t)); // int32 lengths
        EXPECT_EQ(ramSize(r->indicators), sizeof(int16_t));    // int16 indicators
    }
    ASSERT_EQ(statement->ipd->setCount(3), NX_OK);
    for (uint32_t i = 2; i <= 3; ++i)
        ASSERT_EQ(vrnparam::reserve(&static_cast<VrnIPDRecord*>(statement->ipd->record(i))->block, BIG), NX_OK);
    // Two IRD value arrays and two IPD parameter buffers make the four extra segments.
    EXPECT_EQ(ramSegmentCount(), segments + 4);
    ASSERT_EQ(statement->ird->setCount(1), NX_OK);
    ASSERT_EQ(statement->ipd->setCount(1), NX_OK);
    EXPECT_EQ(ramSegmentCount(), segments);
    // The statement's end takes the rest.
    ASSERT_EQ(vrnparam::reserve(&static_cast<VrnIPDRecord*>(statement->ipd->record(1))->block, BIG), NX_OK);
    EXPECT_EQ(ramSegmentCount(), segments + 1);
    delete statement;
    // Cleared so that TearDown does not delete the statement a second time.
    statement = nullptr;
    // At most, not equal: the baseline included the statement itself, whose own memory may give
    // back further segments.
    EXPECT_LE(ramSegmentCount(), segments);
}

// Follows one block through its life: 32 bytes are reserved, a request for 16 keeps the same
// pointer, and one for 100 grows the capacity to exactly 100. Release must reset the capacity
// along with the pointer, or the final request for 8 would seem to fit a buffer that is gone.
TEST_F(ServerDescriptors, ParameterBuffersAreReusedReleasedAndRenewed) {
    ASSERT_EQ(statement->ipd->setCount(1), NX_OK);
    auto* p = static_cast<VrnIPDRecord*>(statement->ipd->record(1));
    ASSERT_EQ(vrnparam::reserve(&p->block, 32), NX_OK);
    void* first = p->block.value;
    ASSERT_EQ(vrnparam::reserve(&p->block, 16), NX_OK);
    EXPECT_EQ(p->block.value, first); // large enough: kept
    ASSERT_EQ(vrnparam::reserve(&p->block, 100), NX_OK);
    EXPECT_EQ(p->block.capacity, 100);
    vrnparam::release(&p->block);
    EXPECT_EQ(p->block.value, nullptr);
    EXPECT_EQ(p->block.capacity, 0);
    ASSERT_EQ(vrnparam::reserve(&p->block, 8), NX_OK);
    EXPECT_NE(p->block.value, nullptr);
}

TEST_F(ServerDescriptors, ACurrentOfCursorCopyHasItsOwnBufferWithTheValue) {
    BaseCofC* from = nullptr;
    BaseCofC* to = nullptr;
    ASSERT_EQ(statement->allocCofC(&from), NX_OK);
    ASSERT_EQ(statement->allocCofC(&to), NX_OK);
    // These locals are destroyed at the end of the test body, before TearDown deletes the
    // statement the copies were made for.
    std::unique_ptr<BaseCofC> keepFrom(from), keepTo(to);
    // Only the source gets a count. The target's record 1, read after the copy, has to be created
    // by copy() itself.
    ASSERT_EQ(from->setTrueCount(2), NX_OK);
    auto* source = dynamic_cast<VrnCofCRecord*>(from->record(1));
    ASSERT_NE(source, nullptr);
    std::strcpy(source->block.format.name, "id");
    source->block.format.datatype = VC_CHAR_TYPE;
    ASSERT_EQ(vrnparam::reserve(&source->block, 40), NX_OK);
    std::memcpy(source->block.value, "0123456789", 10);
    source->block.valueLength = 10;
    ASSERT_EQ(to->copy(from), NX_OK);
    auto* target = static_cast<VrnCofCRecord*>(to->record(1));
    // Each record frees its own buffer, so a shared pointer would be freed twice.
    EXPECT_NE(target->block.value, source->block.value);
    EXPECT_EQ(target->block.capacity, 40);
    // Checks the allocation as well as the capacity field: the copy takes all 40 reserved bytes,
    // not just the 10 in use.
    EXPECT_EQ(ramSize(target->block.value), 40u);
    EXPECT_EQ(std::memcmp(target->block.value, "0123456789", 10), 0);
    EXPECT_EQ(static_cast<char*>(target->block.value)[10], 0); // the rest zeroed
    EXPECT_STREQ(target->block.format.name, "id");
    EXPECT_EQ(target->block.valueLength, 10);
    // A copy between IRD records leaves the server part alone.
    ASSERT_EQ(statement->ird->setCount(1), NX_OK);
    auto* ir = static_cast<VrnIRDRecord*>(statement->ird->record(1));
    ir->valueWidth = 4;
    // A free-standing record on the stack, not one of the descriptor's own. Its type must arrive
    // in the copy, while its width of 99 must not replace the 4 set above.
    VrnIRDRecord other(statement->ird);
    other.valueWidth = 99;
    other.type = SQL_INTEGER;
    ASSERT_EQ(ir->copy(&other), NX_OK);
    EXPECT_EQ(ir->type, SQL_INTEGER);
    EXPECT_EQ(ir->valueWidth, 4);
}

} // namespace
