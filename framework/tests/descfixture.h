// A fixture for the descriptor, describe and statement-conversion tests: an
// environment, a connection of the test driver and statements whose
// describe hook fills the IRD with the columns a test gives.
#ifndef KES_FRAMEWORK_TESTS_DESCFIXTURE_H
#define KES_FRAMEWORK_TESTS_DESCFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tests/testdriver.h"

namespace descfixture {

// One result column as a server driver would describe it.
struct Column {
    std::string name;
    SQLSMALLINT type = SQL_VARCHAR;
    SQLLEN length = 0;
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    bool isUnsigned = false;
    std::string baseColumnName = {};
    std::string label = {};
};

// A statement whose calcNumResultCols describes `columns` into the IRD,
// `hidden` of them the driver's own ORDER BY columns.
class DescribedStatement : public testdriver::TestStatement {
  public:
    explicit DescribedStatement(BaseConnection* c) : TestStatement(c) {
        EXPECT_EQ(initialize(), NX_OK);
    }
    std::vector<Column> columns;
    uint16_t hidden = 0;
    int describes = 0;

    NxStatus calcNumResultCols() override {
        ++describes;
        if (ird->setCount(static_cast<uint16_t>(columns.size())) != NX_OK)
            return NX_ERROR;
        for (size_t i = 0; i < columns.size(); ++i) {
            auto* r = static_cast<BaseIRDRecord*>(ird->record(static_cast<uint32_t>(i + 1)));
            const Column& c = columns[i];
            r->setName(c.name.data(), c.name.size());
            r->setBaseColumnName(c.baseColumnName.empty() ? nullptr : c.baseColumnName.c_str());
            r->setLabel(c.label.empty() ? nullptr : c.label.c_str());
            r->type = c.type;
            r->length = c.length;
            r->octetLength = c.length;
            r->precision = c.precision;
            r->scale = c.scale;
            r->nullable = SQL_NULLABLE;
            r->attributeBits = c.isUnsigned ? BaseRecord::ATTR_UNSIGNED : 0;
        }
        resultColumns = static_cast<uint16_t>(columns.size());
        hiddenColumns = hidden;
        resultDescribed = true;
        return NX_OK;
    }
    // The statement has a new result of these columns (a re-execution).
    void newResult(std::vector<Column> next) {
        columns = std::move(next);
        deleteResultDescription();
        state = 6;
    }
};

class DescriptorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testdriver::registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        ASSERT_NE(env, nullptr);
        connection = new testdriver::TestConnection(env);
    }
    void TearDown() override {
        delete connection;
        delete env;
    }
    // The SQLSTATE of record n of a handle's list, or "".
    static std::string state(const BaseErrorList& list, uint32_t n = 1) {
        NxError* r = list.getErrorAtPos(static_cast<int32_t>(n));
        return r ? baseSqlStateOf(*r) : "";
    }
    static std::string text(const BaseErrorList& list, uint32_t n = 1) {
        NxError* r = list.getErrorAtPos(static_cast<int32_t>(n));
        return r ? r->getErrorText() : "";
    }
    BaseEnv* env = nullptr;
    testdriver::TestConnection* connection = nullptr;
};

} // namespace descfixture

#endif
