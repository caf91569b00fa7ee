// Every token of docs/protocol.md: encoded, decoded back field for field,
// every cut of it decodes as Short (never Ok, never a read past the end), and
// the limits the document gives are refused as Bad.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>

#include "platform/protocol/tokendispatch.h"
#include "platform/protocol/tokens.h"
#include "platform/protocol/values.h"

using namespace kesproto;

namespace {

// Pairs one way of writing a token with the check that reads it back. encode writes the whole
// token, code byte included, while decodeAndCheck gets a cursor already past that byte and returns
// the decoder's result. The fields are compared only after Ok, so the same function serves for the
// whole token, where Ok is wanted, and for its cuts, where Short is wanted and the fields may be
// half filled. The round trip test goes through the list of cases, cutting each token and then
// handing it to the generic dispatcher too.
struct Case {
    const char* name;
    std::function<void(ByteOutput&)> encode;
    // Decodes after the code byte and checks the fields.
    std::function<Decode(ByteCursor&)> decodeAndCheck;
};

// Four columns that differ in how they are described and how their values travel: a plain int, a
// nullable varchar with a base table and column, a long text, and a numeric with precision and
// scale. The order is relied on elsewhere: sampleRow gives its values in it, and the limits test
// spoils columns 0, 1 and 3 by index. Fields not set here keep their defaults and are compared as
// well.
std::vector<ColumnFormat> sampleFormat() {
    ColumnFormat a;
    a.name = "id";
    a.clientType = kTypeInt;
    a.serverType = 56;
    a.maxLength = 4;
    a.status = 0;
    ColumnFormat b;
    b.name = "note";
    b.clientType = kTypeVarChar;
    b.serverType = 39;
    b.maxLength = 40;
    b.status = kStatusNullable;
    b.userType = 2;
    b.baseTable = "t";
    b.baseColumn = "note";
    ColumnFormat c;
    c.name = "body";
    c.clientType = kTypeText;
    c.serverType = 35;
    // Far above the 255 that a short column may have. The round trip therefore also shows that
    // this limit does not apply to a text column.
    c.maxLength = 1 << 20;
    ColumnFormat d;
    d.name = "amount";
    d.clientType = kTypeNumeric;
    d.serverType = 108;
    d.maxLength = 17;
    // The highest precision accepted; the limits test raises this same column to 39 and expects
    // Bad.
    d.precision = 38;
    d.scale = 4;
    return {a, b, c, d};
}

void expectSameFormat(const std::vector<ColumnFormat>& got, const std::vector<ColumnFormat>& want) {
    // Has to stop here on a mismatch, since the loop indexes both vectors by got's size. ASSERT
    // returns from this helper only, which is why it is a void function; the calling lambda goes
    // on and returns its Decode result.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].clientType, want[i].clientType);
        EXPECT_EQ(got[i].serverType, want[i].serverType);
        EXPECT_EQ(got[i].maxLength, want[i].maxLength);
        EXPECT_EQ(got[i].precision, want[i].precision);
        EXPECT_EQ(got[i].scale, want[i].scale);
        EXPECT_EQ(got[i].status, want[i].status);
        EXPECT_EQ(got[i].userType, want[i].userType);
        EXPECT_EQ(got[i].baseTable, want[i].baseTable);
        EXPECT_EQ(got[i].baseColumn, want[i].baseColumn);
    }
}

// One value for each column of sampleFormat, in the same order. The arrays are static so that
// views over them stay valid after the return. Lengths are given explicitly because the bytes
// contain zeros: built from the pointer alone, the view of id would end after its first byte and
// that of amount would be empty.
RowValues sampleRow() {
    RowValues r;
    static const char id[4] = {7, 0, 0, 0};
    static const char amount[3] = {0, 0x30, 0x39};
    // The second value is a default view with no bytes, which stands for NULL in the nullable
    // varchar column.
    r.values = {std::string_view(id, 4), std::string_view(), std::string_view("long text"),
                std::string_view(amount, 3)};
    return r;
}

void expectSameRow(const RowValues& got) {
    // Built afresh from the same function the encoders use, so changing the sample row changes
    // both sides together.
    RowValues want = sampleRow();
    ASSERT_EQ(got.values.size(), want.values.size());
    for (size_t i = 0; i < got.values.size(); ++i) EXPECT_EQ(got.values[i], want.values[i]);
}

// A nonce of exactly the size the decoder insists on. The letter lets a test tell one nonce from
// another.
std::string nonce(char c) { return std::string(kNonceSize, c); }

// Lists the cases the round trip test runs. The codes written here must together equal
// kAllTokenCodes, so a new token code needs an entry. Some entries share a structure and differ
// only in the code passed to the encoder: the row format is written as PARAMFMT, ROWFMT, the
// output PARAMFMT and DESCRIBE. Within an entry, neighbouring fields mostly get different values,
// so that a decoder reading two of them in the wrong order is noticed.
std::vector<Case> allTokens() {
    std::vector<Case> cases;
    cases.push_back({"LOGIN",
                     [](ByteOutput& o) {
                         LoginToken t;
                         t.level = 7362;
                         t.byteOrder = kBigEndian;
                         t.flags = kLoginBulkCopy;
                         t.packetSize = 2048;
                         t.user = "sa";
                         t.application = "app";
                         t.host = "host1";
                         t.language = "us_english";
                         t.charset = "iso_1";
                         t.clientVersion = "VCLIENT/11.0.2";
                         // Has to be full size, or the decoder would refuse the login as Bad
                         // before the other fields could be compared.
                         t.nonce = nonce('n');
                         encode(o, t);
                     },
                     [](ByteCursor& in) {
                         LoginToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.level, 7362);
                             EXPECT_EQ(t.byteOrder, kBigEndian);
                             EXPECT_EQ(t.flags, kLoginBulkCopy);
                             EXPECT_EQ(t.packetSize, 2048u);
                             EXPECT_EQ(t.user, "sa");
                             EXPECT_EQ(t.application, "app");
                             EXPECT_EQ(t.host, "host1");
                             EXPECT_EQ(t.language, "us_english");
                             EXPECT_EQ(t.charset, "iso_1");
                             EXPECT_EQ(t.clientVersion, "VCLIENT/11.0.2");
                             EXPECT_EQ(t.nonce, nonce('n'));
                         }
                         return d;
                     }});
    cases.push_back({"PROOF",
                     [](ByteOutput& o) { encode(o, ProofToken{std::string(kProofSize, 'p')}); },
                     [](ByteCursor& in) {
                         ProofToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) { EXPECT_EQ(t.proof, std::string(kProofSize, 'p')); }
                         return d;
                     }});
    cases.push_back({"LANGUAGE",
                     [](ByteOutput& o) { encode(o, LanguageToken{0, "select 1\nselect 2"}); },
                     [](ByteCursor& in) {
                         LanguageToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) { EXPECT_EQ(t.text, "select 1\nselect 2"); }
                         return d;
                     }});
    cases.push_back({"RPC", [](ByteOutput& o) { encode(o, RpcToken{2, "sp_columns"}); },
                     [](ByteCursor& in) {
                         RpcToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.options, 2);
                             EXPECT_EQ(t.name, "sp_columns");
                         }
                         return d;
                     }});
    cases.push_back({"PARAMFMT",
                     [](ByteOutput& o) {
                         encode(o, RowFormatToken{sampleFormat()}, kTokenParamFormat);
                     },
                     [](ByteCursor& in) {
                         RowFormatToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) { expectSameFormat(t.columns, sampleFormat()); }
                         return d;
                     }});
    // A row does not describe its own columns, so the decoder is handed the same format the
    // encoder used. With another format the lengths and values would be read at the wrong places.
    cases.push_back({"PARAMS",
                     [](ByteOutput& o) { encodeRow(o, sampleFormat(), sampleRow(), kTokenParams); },
                     [](ByteCursor& in) {
                         RowValues r;
                         Decode d = decodeRow(in, sampleFormat(), r);
                         if (d == Decode::Ok) { expectSameRow(r); }
                         return d;
                     }});
    cases.push_back({"DYNAMIC",
                     [](ByteOutput& o) { encode(o, DynamicToken{717, "s1", "select ?"}); },
                     [](ByteCursor& in) {
                         DynamicToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.operation, 717);
                             EXPECT_EQ(t.id, "s1");
                             EXPECT_EQ(t.text, "select ?");
                         }
                         return d;
                     }});
    cases.push_back({"CURSOR",
                     [](ByteOutput& o) { encode(o, CursorToken{700, 2, 50, "c1", "select *"}); },
                     [](ByteCursor& in) {
                         CursorToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.operation, 700);
                             EXPECT_EQ(t.option, 2);
                             EXPECT_EQ(t.rows, 50u);
                             EXPECT_EQ(t.name, "c1");
                             EXPECT_EQ(t.text, "select *");
                         }
                         return d;
                     }});
    cases.push_back({"OPTION", [](ByteOutput& o) { encode(o, OptionToken{5029, 34, "dbo.t"}); },
                     [](ByteCursor& in) {
                         OptionToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.option, 5029);
                             EXPECT_EQ(t.action, 34);
                             EXPECT_EQ(t.argument, "dbo.t");
                         }
                         return d;
                     }});
    cases.push_back({"BULKDATA",
                     [](ByteOutput& o) { encode(o, BulkDataToken{std::string_view("\x05\x00row", 5)}); },
                     [](ByteCursor& in) {
                         BulkDataToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) { EXPECT_EQ(t.bytes, std::string_view("\x05\x00row", 5)); }
                         return d;
                     }});
    cases.push_back({"SENDDATA",
                     [](ByteOutput& o) { encode(o, SendDataToken{5, 10485760, 1, "pics.img", "ptr", "ts"}); },
                     [](ByteCursor& in) {
                         SendDataToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.datatype, 5);
                             EXPECT_EQ(t.total, 10485760u);
                             EXPECT_EQ(t.flags, 1);
                             EXPECT_EQ(t.name, "pics.img");
                             EXPECT_EQ(t.textPointer, "ptr");
                             EXPECT_EQ(t.timestamp, "ts");
                         }
                         return d;
                     }});
    cases.push_back({"CHALLENGE",
                     [](ByteOutput& o) {
                         // The salt is well above the two bytes that the limits test has refused
                         // as too short, and the nonce has its exact size.
                         encode(o, ChallengeToken{std::string(16, 's'), 4096, nonce('x')});
                     },
                     [](ByteCursor& in) {
                         ChallengeToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.salt, std::string(16, 's'));
                             EXPECT_EQ(t.iterations, 4096u);
                             EXPECT_EQ(t.nonce, nonce('x'));
                         }
                         return d;
                     }});
    cases.push_back({"LOGINACK",
                     [](ByteOutput& o) {
                         encode(o, LoginAckToken{0, 7364, 8192, "KES1", "Kestrion/11.0.2/P",
                                                 std::string(kProofSize, 'v')});
                     },
                     [](ByteCursor& in) {
                         LoginAckToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.status, 0);
                             EXPECT_EQ(t.level, 7364);
                             EXPECT_EQ(t.packetSize, 8192u);
                             EXPECT_EQ(t.serverName, "KES1");
                             EXPECT_EQ(t.versionText, "Kestrion/11.0.2/P");
                             EXPECT_EQ(t.proof, std::string(kProofSize, 'v'));
                         }
                         return d;
                     }});
    cases.push_back({"ENVCHANGE",
                     [](ByteOutput& o) { encode(o, EnvChangeToken{kEnvDatabase, "master", "pubs"}); },
                     [](ByteCursor& in) {
                         EnvChangeToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.kind, kEnvDatabase);
                             EXPECT_EQ(t.oldValue, "master");
                             EXPECT_EQ(t.newValue, "pubs");
                         }
                         return d;
                     }});
    cases.push_back({"ROWFMT", [](ByteOutput& o) { encode(o, RowFormatToken{sampleFormat()}); },
                     [](ByteCursor& in) {
                         RowFormatToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) { expectSameFormat(t.columns, sampleFormat()); }
                         return d;
                     }});
    cases.push_back({"ROW", [](ByteOutput& o) { encodeRow(o, sampleFormat(), sampleRow()); },
                     [](ByteCursor& in) {
                         RowValues r;
                         Decode d = decodeRow(in, sampleFormat(), r);
                         if (d == Decode::Ok) { expectSameRow(r); }
                         return d;
                     }});
    cases.push_back({"DONE",
                     [](ByteOutput& o) { encode(o, DoneToken{kDoneMore | kDoneCount, 1, 42}); },
                     [](ByteCursor& in) {
                         DoneToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.status, kDoneMore | kDoneCount);
                             EXPECT_EQ(t.transactionState, 1);
                             EXPECT_EQ(t.count, 42);
                         }
                         return d;
                     }});
    cases.push_back({"MESSAGE",
                     [](ByteOutput& o) {
                         // The members are filled by position: number, state, severity, line, then
                         // server, procedure and text. All seven differ, so an exchange of any two
                         // of the same kind fails a check below.
                         encode(o, MessageToken{208, 1, 16, 3, "KES1", "sp_x", "t not found."});
                     },
                     [](ByteCursor& in) {
                         MessageToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.number, 208);
                             EXPECT_EQ(t.state, 1);
                             EXPECT_EQ(t.severity, 16);
                             EXPECT_EQ(t.line, 3);
                             EXPECT_EQ(t.server, "KES1");
                             EXPECT_EQ(t.procedure, "sp_x");
                             EXPECT_EQ(t.text, "t not found.");
                         }
                         return d;
                     }});
    // The one case here whose encoder and decoder are told a byte order. Both must use the same
    // one, and the dispatcher's state in the round trip test is set to big endian to agree with
    // it.
    cases.push_back({"RETURNSTATUS",
                     [](ByteOutput& o) { encode(o, ReturnStatusToken{-6}, kBigEndian); },
                     [](ByteCursor& in) {
                         ReturnStatusToken t;
                         // Taken before decoding, because decode moves the cursor past the value
                         // and the second reading has to start at the same byte.
                         ByteCursor copy = in;
                         Decode d = decode(in, t, kBigEndian);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.status, -6);
                             ReturnStatusToken little;
                             // Reads the same bytes in the opposite order. If the value takes four
                             // bytes, -6 is written as FF FF FF FA, which read as little endian
                             // gives -83886081. A decoder that ignored its order argument would
                             // give -6 both times and fail the next check.
                             decode(copy, little, kLittleEndian);
                             EXPECT_NE(little.status, -6); // the order matters
                         }
                         return d;
                     }});
    cases.push_back({"PARAMFMT (output)",
                     [](ByteOutput& o) {
                         encode(o, RowFormatToken{sampleFormat()}, kTokenOutParamFormat);
                     },
                     [](ByteCursor& in) {
                         RowFormatToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) { expectSameFormat(t.columns, sampleFormat()); }
                         return d;
                     }});
    cases.push_back({"PARAMS (output)",
                     [](ByteOutput& o) {
                         encodeRow(o, sampleFormat(), sampleRow(), kTokenOutParams);
                     },
                     [](ByteCursor& in) {
                         RowValues r;
                         Decode d = decodeRow(in, sampleFormat(), r);
                         if (d == Decode::Ok) { expectSameRow(r); }
                         return d;
                     }});
    cases.push_back({"CURSORINFO", [](ByteOutput& o) { encode(o, CursorInfoToken{"c1", 3, 50}); },
                     [](ByteCursor& in) {
                         CursorInfoToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.name, "c1");
                             EXPECT_EQ(t.status, 3);
                             EXPECT_EQ(t.rows, 50u);
                         }
                         return d;
                     }});
    cases.push_back({"DYNAMICINFO", [](ByteOutput& o) { encode(o, DynamicInfoToken{"s1", 1}); },
                     [](ByteCursor& in) {
                         DynamicInfoToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(t.id, "s1");
                             EXPECT_EQ(t.status, 1);
                         }
                         return d;
                     }});
    cases.push_back({"DESCRIBE",
                     [](ByteOutput& o) { encode(o, RowFormatToken{sampleFormat()}, kTokenDescribe); },
                     [](ByteCursor& in) {
                         RowFormatToken t;
                         Decode d = decode(in, t);
                         if (d == Decode::Ok) { expectSameFormat(t.columns, sampleFormat()); }
                         return d;
                     }});
    cases.push_back({"COMPUTEFMT",
                     [](ByteOutput& o) { encodeComputeFormat(o, 3, RowFormatToken{sampleFormat()}); },
                     [](ByteCursor& in) {
                         RowFormatToken t;
                         // Starts at zero so that the 3 expected below can only have come from the
                         // encoded bytes.
                         uint16_t id = 0;
                         Decode d = decodeComputeFormat(in, id, t);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(id, 3);
                             expectSameFormat(t.columns, sampleFormat());
                         }
                         return d;
                     }});
    // The id is read from the token itself, but the column format comes from the caller, as with
    // an ordinary row.
    cases.push_back({"COMPUTEROW",
                     [](ByteOutput& o) { encodeComputeRow(o, 3, sampleFormat(), sampleRow()); },
                     [](ByteCursor& in) {
                         RowValues r;
                         uint16_t id = 0;
                         Decode d = decodeComputeRow(in, sampleFormat(), id, r);
                         if (d == Decode::Ok) {
                             EXPECT_EQ(id, 3);
                             expectSameRow(r);
                         }
                         return d;
                     }});
    // Logout has no fields, so its check reads nothing and answers Ok whatever it is given. The
    // round trip test has to treat it apart for that reason.
    cases.push_back({"LOGOUT", [](ByteOutput& o) { encodeLogout(o); },
                     [](ByteCursor&) { return Decode::Ok; }});
    return cases;
}

} // namespace

// Takes each case through four steps: encode it, decode it whole, decode every shorter piece of
// its body, and decode it once more through the generic dispatcher. The codes met on the way are
// gathered and compared with the protocol's own list at the end.
TEST(Tokens, EveryTokenRoundTripsAndEveryCutIsShort) {
    std::set<int> covered;
    for (const Case& c : allTokens()) {
        SCOPED_TRACE(c.name);
        ByteBuffer out;
        c.encode(out);
        // Guards the reading of the first byte below and the subtraction of one from the size,
        // which would wrap round for an empty buffer.
        ASSERT_GE(out.bytes.size(), 1u);
        // Noted before the logout case leaves the loop early, or its code would be missing from
        // the comparison at the end.
        covered.insert(out.bytes[0]);
        ByteCursor whole(out.bytes.data() + 1, out.bytes.size() - 1);
        ASSERT_EQ(c.decodeAndCheck(whole), Decode::Ok);
        // The cursor was moved by the decoding just above, so this catches a decoder that answers
        // Ok but leaves a trailing field unread. In a stream, such a leftover would be taken for
        // the next token's code.
        EXPECT_EQ(whole.remaining(), 0u) << "the decoder must use every byte";
        // The checks above passed with a decoder that reads nothing, so this token is its code
        // byte alone and has no body to cut. The continue also leaves out the dispatcher check for
        // it.
        if (out.bytes[0] == kTokenLogout) continue;
        // cut counts body bytes kept, from one up to one less than the whole body. For a token of
        // 12 bytes the body has 11 and the cuts run from 1 to 10; a cut of 11 would be the
        // complete body and rightly decode as Ok.
        for (size_t cut = 1; cut + 1 < out.bytes.size(); ++cut) {
            // A copy of exactly the cut bytes: the sanitizer catches any read past it.
            std::vector<uint8_t> part(out.bytes.begin() + 1, out.bytes.begin() + 1 + cut);
            ByteCursor in(part.data(), part.size());
            // EXPECT and not ASSERT, so one run reports all the cuts that go wrong. Short has to
            // be told apart from Bad: it means that the bytes so far are acceptable and more are
            // needed.
            EXPECT_EQ(c.decodeAndCheck(in), Decode::Short) << "cut at " << cut;
        }
        // The generic dispatcher agrees with the specific decoder.
        DecodeState state;
        // The dispatcher gets no format as an argument and looks for it in the state, where a row
        // finds the format that belongs to its kind. All four are filled with the sample format
        // because any of the row tokens may be the one under test.
        state.rowFormat = state.paramFormat = state.outParamFormat = state.computeFormat =
            sampleFormat();
        state.byteOrder = kBigEndian;
        // Starts at the code byte, unlike the cursors above, since the dispatcher picks the
        // decoder by reading that byte itself.
        ByteCursor any(out.bytes.data(), out.bytes.size());
        uint8_t code = 0;
        EXPECT_EQ(decodeAnyToken(any, state, &code), Decode::Ok);
        EXPECT_EQ(code, out.bytes[0]);
    }
    // A token added to the protocol needs a case here.
    std::set<int> all(std::begin(kAllTokenCodes), std::end(kAllTokenCodes));
    // Equality works in both directions: it fails for a listed code that has no case, and for a
    // case whose code is not in the list.
    EXPECT_EQ(covered, all);
}

// Each case breaks one limit and goes through the dispatcher from its code byte on. The encoders
// write such values without refusing them, so most cases can be built from ordinary token
// structures; it is the decoder that has to say Bad.
TEST(Tokens, LimitsAreRefused) {
    struct Bad {
        const char* name;
        std::function<void(ByteOutput&)> encode;
    };
    const Bad cases[] = {
        {"nonce of the wrong size",
         [](ByteOutput& o) {
             LoginToken t;
             t.nonce = "short";
             encode(o, t);
         }},
        {"unknown byte order",
         [](ByteOutput& o) {
             LoginToken t;
             t.byteOrder = 2;
             // A valid nonce, so that the byte order is what gets refused and not the nonce as in
             // the case before.
             t.nonce = nonce('n');
             encode(o, t);
         }},
        {"proof of the wrong size", [](ByteOutput& o) { encode(o, ProofToken{"abc"}); }},
        {"salt too short", [](ByteOutput& o) { encode(o, ChallengeToken{"ab", 4096, nonce('x')}); }},
        {"no columns", [](ByteOutput& o) { encode(o, RowFormatToken{}); }},
        {"short column longer than 255",
         [](ByteOutput& o) {
             auto f = sampleFormat();
             // Column 1 is the varchar, whose values carry a one byte length in a row, so 255 is
             // the most it can describe and 256 is the first length refused.
             f[1].maxLength = 256;
             encode(o, RowFormatToken{f});
         }},
        {"unknown datatype",
         [](ByteOutput& o) {
             auto f = sampleFormat();
             f[0].clientType = 99;
             encode(o, RowFormatToken{f});
         }},
        {"precision above 38",
         [](ByteOutput& o) {
             auto f = sampleFormat();
             // One above the limit. Column 3 is the numeric and carries 38 in the sample, which
             // the round trip test shows to be accepted.
             f[3].precision = 39;
             encode(o, RowFormatToken{f});
         }},
        {"language text over the limit",
         [](ByteOutput& o) {
             // Written by hand, so that no text of that size has to be built. Only the claimed
             // length follows the flags byte and not one byte of text, so the decoder must judge
             // the length before it looks for the text; otherwise the answer would be Short.
             o.u8(kTokenLanguage);
             o.u8(0);
             o.u32(uint32_t(kMaxLanguageText + 1));
         }},
        {"unknown token code", [](ByteOutput& o) { o.u8(0x7f); }},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer out;
        c.encode(out);
        // Left empty, since none of these tokens depends on a format that came earlier.
        DecodeState state;
        ByteCursor in(out.bytes.data(), out.bytes.size());
        uint8_t code;
        EXPECT_EQ(decodeAnyToken(in, state, &code), Decode::Bad);
    }
}

// Two rows whose fault shows only together with the decoder's state: first no format has been set
// at all, then a format is known but one value claims too great a length.
TEST(Tokens, RowWithoutFormatAndOversizedLongValueAreBad) {
    uint8_t code;
    DecodeState state;
    ByteBuffer noFormat;
    noFormat.u8(kTokenRow);
    // A single byte after the code. With no format there is nothing to measure it against, and
    // since further bytes could not help, the answer is Bad and not Short.
    noFormat.u8(1);
    ByteCursor in(noFormat.bytes.data(), noFormat.bytes.size());
    EXPECT_EQ(decodeAnyToken(in, state, &code), Decode::Bad);

    // Set only now, because the check above needs the state without a row format.
    state.rowFormat = sampleFormat();
    ByteBuffer big;
    // The row is laid out by hand in the order of sampleFormat. The int and the varchar are
    // preceded by a length of one byte, the text by one of four bytes. The numeric is never
    // written, as decoding has to stop at the text.
    big.u8(kTokenRow);
    big.u8(4); // the int
    big.put("\x01\x00\x00\x00", 4);
    big.u8(0);                                // the varchar: NULL
    big.u32(uint32_t(kMaxLongValue + 1));     // the text claims more than allowed
    ByteCursor in2(big.bytes.data(), big.bytes.size());
    // No text bytes follow the claimed length, so a decoder that waited for them before checking
    // the limit would answer Short here.
    EXPECT_EQ(decodeAnyToken(in2, state, &code), Decode::Bad);
}
