// BaseSqlString: an SQL statement text that knows what kind of statement it
// holds (its verb), where its parameter markers are, which clauses matter to
// cursors (FOR UPDATE, WHERE CURRENT OF, GROUP BY, UNION, INTERSECT, HAVING,
// a table list), and that rewrites itself in the few ways the statement path
// needs. Every rewrite first gives the string its own copy, so the
// application's buffer is never written, and keeps every recorded position
// (tokens, marker offsets, clause offsets) on the bytes it named.
#ifndef KES_FRAMEWORK_BASESQLSTRING_H
#define KES_FRAMEWORK_BASESQLSTRING_H

#include "framework/basestring.h"
#include "support/nxarray.h"

enum NxSqlVerb : int32_t {
    VerbUnknown = 0, // not yet classified
    VerbAlter = 1,
    VerbCreate = 2,
    VerbDelete = 3,
    VerbDrop = 4,
    VerbGrant = 5,
    VerbInsert = 6,
    VerbRevoke = 7,
    VerbSelect = 8,
    VerbUpdate = 9,
    VerbOther = 10,
    VerbNone = 11 // no first word
};

// objectKind: the second word.
enum NxSqlObjectKind : int32_t {
    ObjectTable = 1,
    ObjectIndex = 2,
    ObjectView = 3,
    ObjectSynonym = 4,
    ObjectOther = 5,
    ObjectNone = 6
};

// scanSql's request mask.
enum : uint32_t {
    ScanMarkers = 1,                // rebuild markerOffsets
    ScanCurrentOf = 2,              // look for WHERE CURRENT OF (UPDATE, DELETE)
    ScanOrderByColumns = 0x80000000 // SELECT: ORDER BY items become column numbers
};

// Writes the text that replaces marker `number` (1-based), NUL-terminated,
// into a 128-byte buffer.
using BaseParamFormatter = void (*)(unsigned char* buffer, unsigned short number);

class VRN_EXPORT BaseSqlString : public BaseInString {
  public:
    // The most ORDER BY items the rewrite turns into column numbers; a
    // longer list is left as it is.
    static constexpr uint32_t kMaxOrderByItems = 256;

    int32_t verb = VerbUnknown;
    NxSubString verbToken; // views into the text
    int32_t objectKind = 0;
    NxSubString objectToken;
    NxSubString cursorNameToken;           // after WHERE CURRENT OF
    NxArrayU32 markerOffsets;              // byte offset of every marker, in text order
    char quoteChars[3] = {'\'', '"', '`'}; // 0 switches a slot off
    uint32_t forUpdateOffset = 0;          // where a trailing FOR UPDATE starts; 0 none
    uint32_t currentOfOffset = 0;          // of the word CURRENT; 0 none
    uint32_t currentOfLength = 0;          // from CURRENT to the end of the cursor name
    uint32_t hasGroupBy = 0;
    uint32_t hasUnion = 0;
    uint32_t hasIntersect = 0;
    uint32_t hasHaving = 0;
    uint32_t hasTableList = 0; // a comma in the FROM list of a SELECT

    BaseSqlString() = default;
    BaseSqlString(const unsigned char* text, int32_t length);
    ~BaseSqlString() override;

    // Classifies on the first call, then answers the cached verb.
    NxSqlVerb getVerb();
    uint32_t markerCount() const { return markerOffsets.count; }

    // Own copy of the caller's bytes; the remembered tokens follow.
    NxStatus makeCopy();

    // One pass over the text, driven by the request mask (see the enum);
    // `hiddenColumns`, when given, receives the number of select items the
    // ORDER BY rewrite added. Expects getVerb to have run on this text.
    NxStatus scanSql(uint32_t request, uint16_t* hiddenColumns);

    // The text up to (not including) the first WHERE, ORDER, GROUP, HAVING,
    // FOR or UNION outside parentheses, or the whole text.
    NxStatus stripParams(NxString* out) const;

    // Cuts the text at a recorded FOR UPDATE (the offset stays recorded).
    void stripForUpdate();
    // Appends " FOR UPDATE" and records where it starts.
    NxStatus addForUpdate();

    // Replaces the bytes that `part` (a view into this text) covers.
    NxStatus replaceSubString(const NxSubString* part, const unsigned char* bytes, uint32_t count);
    // The same by offset and length within the text.
    NxStatus replaceBytes(uint32_t offset, uint32_t oldCount, const char* bytes, uint32_t newCount);

    // A copy of the text in `out` with each marker replaced by what the
    // formatter writes for its number; with skipFirst the first marker (a
    // procedure call's return value) stays and numbering starts behind it.
    NxStatus paramSubstFmtCnt(NxString* out, BaseParamFormatter formatter,
                              uint16_t skipFirst) const;

    // This string's own copy of the source's text and scan results (not the
    // remembered tokens or the object kind).
    NxStatus copyFrom(const BaseSqlString& source);

  private:
    void moveTokens(const char* oldBase);
    NxStatus rewriteOrderBy(uint32_t fromOffset, uint32_t orderByEnd, const uint32_t* itemStart,
                            const uint32_t* itemEnd, const uint8_t* descending, uint32_t items,
                            uint32_t selectItems, uint16_t* hiddenColumns);
};

#endif
