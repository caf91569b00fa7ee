/*
 * Checks the engine's value conversions: date text to ticks and back, text and binary into typed
 * values with their range and length errors, and the byte encoding of 128-bit numbers. The date
 * and range tests run over tables, so a new case is a new row, and a failed expectation prints the
 * input it came from. parseDateTime reports failure by its return value, while convertValue throws
 * a KesError whose number the tests compare.
 */
#include <gtest/gtest.h>

#include "server/engine/kesmessage.h"
#include "server/engine/kesvalue.h"

namespace kes {
namespace {

// A failed parse is recorded but does not stop the test, so t starts at 0 to give the caller a
// defined value.
int64_t ticksOf(const char* text) {
  int64_t t = 0;
  EXPECT_TRUE(parseDateTime(text, t)) << text;
  return t;
}

TEST(DateTime, TextFormsAndRounding) {
  // Times are held in ticks of 1/300 second, so milliseconds round to the nearest tick: .001 is
  // 0.3 tick and becomes .000, .002 is 0.6 tick and becomes .003, .005 is 1.5 ticks, goes up to 2
  // and shows as .007. A time without a date falls on 1900-01-01.
  struct Case {
    const char* in;
    const char* iso;
  } cases[] = {
      {"2001-02-03", "2001-02-03 00:00:00.000"},
      {"20010203", "2001-02-03 00:00:00.000"},
      {"1753-1-1", "1753-01-01 00:00:00.000"},
      {"9999-12-31 23:59:59.997", "9999-12-31 23:59:59.997"},
      {"20010203 04:05:06:123PM", "2001-02-03 16:05:06.123"},
      {"01:45:00PM", "1900-01-01 13:45:00.000"},
      {"2001-02-03 10:00:00.001", "2001-02-03 10:00:00.000"},
      {"2001-02-03 10:00:00.002", "2001-02-03 10:00:00.003"},
      {"2001-02-03 10:00:00.005", "2001-02-03 10:00:00.007"},
      {"Feb  3 2001 10:05AM", "2001-02-03 10:05:00.000"},
      {"12/31/1999", "1999-12-31 00:00:00.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateTimeToIso(ticksOf(c.in)), c.iso) << c.in;
  int64_t t;
  // A day, month or hour that does not exist must be refused, not carried over into the next one.
  for (const char* bad : {"", "2001-02-30", "2001-13-01", "25:00", "x"})
    EXPECT_FALSE(parseDateTime(bad, t)) << bad;
  EXPECT_EQ(dateTimeToText(ticksOf("2001-02-03 16:05:06")), "Feb  3 2001  4:05PM");
}

TEST(Convert, RangesAndFailures) {
  KesType text = KesType::character(KesBase::VarChar, 100);
  // Text that cannot be read gives kMsgConversion, a readable value outside the type's range
  // kMsgOverflow. Money is an integer of ten-thousandths: 922337203685477.5807 is the largest
  // 64-bit value and .5808 one too many, just as 214748.3648 is 2147483648, one past the 32-bit
  // maximum of smallmoney.
  struct Case {
    const char* in;
    KesType to;
    int error;  // 0: converts
  } cases[] = {
      {"255", KesType::of(KesBase::TinyInt), 0},
      {"256", KesType::of(KesBase::TinyInt), kMsgOverflow},
      {"-1", KesType::of(KesBase::TinyInt), kMsgOverflow},
      {"2147483648", KesType::of(KesBase::Int), kMsgOverflow},
      {"922337203685477.5807", KesType::of(KesBase::Money), 0},
      {"922337203685477.5808", KesType::of(KesBase::Money), kMsgOverflow},
      {"214748.3648", KesType::of(KesBase::SmallMoney), kMsgOverflow},
      {"abc", KesType::of(KesBase::Int), kMsgConversion},
      {"99999999999999999999999999999999999999", KesType::exact(KesBase::Numeric, 38, 0), 0},
      {"1753-01-01", KesType::of(KesBase::DateTime), 0},
      {"1752-12-31", KesType::of(KesBase::DateTime), kMsgOverflow},
      {"2079-06-07", KesType::of(KesBase::SmallDateTime), kMsgOverflow},
      {"nope", KesType::of(KesBase::DateTime), kMsgConversion},
  };
  for (const Case& c : cases) {
    // Both ways out are checked: a return demands error 0, a throw demands the listed number.
    try {
      convertValue(KesValue::text(c.in), text, c.to);
      EXPECT_EQ(c.error, 0) << c.in << " -> " << c.to.name();
    } catch (const KesError& e) {
      EXPECT_EQ(e.number(), c.error) << c.in << " -> " << c.to.name() << ": " << e.text();
    }
  }
}

TEST(Convert, CharacterAndBinaryLengths) {
  KesValue v = convertValue(KesValue::text("ab"), KesType::of(KesBase::VarChar),
                            KesType::character(KesBase::Char, 4));
  EXPECT_EQ(v.s, "ab  ");
  v = convertValue(KesValue::bytes("\x01"), KesType::of(KesBase::VarBinary),
                   KesType::character(KesBase::Binary, 3));
  // The length is given because the expected bytes contain zeros, at which a plain C string would
  // end.
  EXPECT_EQ(v.s, std::string("\x01\0\0", 3));
  EXPECT_EQ(convertValue(KesValue::text("abcdef"), KesType::of(KesBase::VarChar),
                         KesType::character(KesBase::VarChar, 3))
                .s,
            "abc");
  try {
    // With false as the last argument a cut that loses data must throw; the same call without it
    // returned "abc".
    convertValue(KesValue::text("abcdef"), KesType::of(KesBase::VarChar),
                 KesType::character(KesBase::VarChar, 3), false);
    ADD_FAILURE();
  } catch (const KesError& e) {
    EXPECT_EQ(e.number(), kMsgTruncation);
  }
  // Trailing blanks past a char's length are not data.
  EXPECT_EQ(convertValue(KesValue::text("abc   "), KesType::of(KesBase::VarChar),
                         KesType::character(KesBase::Char, 3), false)
                .s,
            "abc");
}

TEST(WideExact, BytesSortAsNumbers) {
  std::vector<int128> values = {-(static_cast<int128>(1) << 120), -5, -1, 0, 1, 7,
                                static_cast<int128>(1) << 100};
  for (size_t k = 1; k < values.size(); ++k) {
    // Comparing neighbours is enough, as the list ascends. Plain two's complement bytes would fail
    // here: their set top bit sorts negatives after positives.
    EXPECT_LT(wideEncode(values[k - 1]), wideEncode(values[k]));
    EXPECT_EQ(wideDecode(wideEncode(values[k])), values[k]);
  }
}

} // namespace
} // namespace kes
