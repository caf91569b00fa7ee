/*
 * Classifies a SQL statement by its first words, scans it for parameter markers and clauses, and
 * edits its text. getVerb has to run before scanSql, which reads the stored verb and skips the
 * verb-dependent work while it is unknown. Words are remembered as views into the text, markers
 * and clauses as byte offsets; replaceBytes corrects both when the text changes. For FOR UPDATE
 * and CURRENT OF an offset of 0 means that none was found. On request scanSql also turns ORDER BY
 * expressions into column numbers by appending them to the select list.
 */
#include "framework/basesqlstring.h"

#include <charconv>
#include <cstring>
#include <initializer_list>

#include "framework/baseerror.h"
#include "framework/sqltokenizer.h"

namespace {

constexpr char kDefaultQuotes[3] = {'\'', '"', '`'};

// The view points into the text instead of holding a copy, so it must be moved whenever the buffer
// is.
NxSubString viewOf(const char* base, const SqlToken& token) {
    return NxSubString(base + token.offset, token.length);
}

// Whether a marker offset list can take one more.
NxStatus appendOffset(NxArrayU32& offsets, uint32_t offset) {
    return offsets.add(offset);
}

} // namespace

BaseSqlString::BaseSqlString(const unsigned char* caller, int32_t length)
    : BaseInString(caller, length) {}

BaseSqlString::~BaseSqlString() = default;

NxSqlVerb BaseSqlString::getVerb() {
    // The verb is determined once and kept, so later edits of the text do not change the answer.
    if (verb != VerbUnknown)
        return static_cast<NxSqlVerb>(verb);
    SqlTokenizer reader(text, length, kDefaultQuotes);
    SqlToken token = reader.next();
    // Opening parentheses before the verb are skipped: "(SELECT a FROM t)" counts as a SELECT.
    while (token.isChar('('))
        token = reader.next();
    if (token.type != SqlTokenType::Word) {
        verb = VerbNone;
    } else {
        verbToken = viewOf(text, token);
        static constexpr struct {
            const char* word;
            NxSqlVerb verb;
        } kVerbs[] = {{"SELECT", VerbSelect}, {"INSERT", VerbInsert}, {"UPDATE", VerbUpdate},
                      {"DELETE", VerbDelete}, {"CREATE", VerbCreate}, {"ALTER", VerbAlter},
                      {"DROP", VerbDrop},     {"GRANT", VerbGrant},   {"REVOKE", VerbRevoke}};
        verb = VerbOther;
        for (const auto& v : kVerbs) {
            if (reader.isWord(token, v.word)) {
                verb = v.verb;
                break;
            }
        }
    }
    // The second token decides the object kind: "DROP TABLE t" gives TABLE, "CREATE UNIQUE INDEX
    // i" gives ObjectOther because UNIQUE stands there, and "SELECT * FROM t" gives ObjectNone.
    SqlToken second = token.type == SqlTokenType::End ? token : reader.next();
    if (second.type != SqlTokenType::Word) {
        objectKind = ObjectNone;
    } else {
        objectToken = viewOf(text, second);
        static constexpr const char* kKinds[] = {"TABLE", "INDEX", "VIEW", "SYNONYM"};
        objectKind = ObjectOther;
        for (int i = 0; i < 4; ++i) {
            if (reader.isWord(second, kKinds[i])) {
                // The kind is the position in kKinds plus one, so that list and the object kind
                // constants must keep the same order.
                objectKind = i + 1;
                break;
            }
        }
    }
    return static_cast<NxSqlVerb>(verb);
}

// Expects the new buffer to hold the same bytes as the old one: each view keeps its distance from
// the start and its length. Empty views stay empty.
void BaseSqlString::moveTokens(const char* oldBase) {
    for (NxSubString* token : {&verbToken, &objectToken, &cursorNameToken}) {
        if (token->text)
            token->text = text + (token->text - oldBase);
    }
}

NxStatus BaseSqlString::makeCopy() {
    const char* oldBase = text;
    if (BaseInString::makeCopy() != NX_OK)
        return NX_ERROR;
    if (oldBase != text)
        moveTokens(oldBase);
    return NX_OK;
}

NxStatus BaseSqlString::replaceBytes(uint32_t offset, uint32_t oldCount, const char* bytes,
                                     uint32_t newCount) {
    // Written as a subtraction because offset + oldCount could wrap around in 32 bits and pass the
    // test.
    if (offset > length || oldCount > length - offset) {
        addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    if (makeCopy() != NX_OK)
        return NX_ERROR;
    // Taken after makeCopy, which has already moved the views, and before changeBytes, which may
    // move the buffer again. The view offsets below are measured from this address.
    const char* oldBase = text;
    if (changeBytes(offset, oldCount, bytes ? bytes : "", newCount) != NX_OK)
        return NX_ERROR;
    // Signed, so that shrinking works: replacing 5 bytes by 2 gives -3, and a position of 20
    // behind the change becomes 17.
    const int64_t d = static_cast<int64_t>(newCount) - static_cast<int64_t>(oldCount);
    const uint64_t changeEnd = uint64_t{offset} + oldCount;
    auto shifted = [&](uint32_t position) { return static_cast<uint32_t>(position + d); };
    // A position at or behind the end of the replaced bytes moves with them.
    auto behind = [&](uint32_t position) { return position >= changeEnd; };

    for (NxSubString* token : {&verbToken, &objectToken, &cursorNameToken}) {
        if (!token->text)
            continue;
        uint32_t start = static_cast<uint32_t>(token->text - oldBase);
        // A word starting exactly at replaced bytes becomes the whole new text, which is how a
        // replaced cursor name stays known. A pure insertion (oldCount 0) at its start falls
        // through to the next case and pushes the word back.
        if (oldCount && start == offset) {
            *token = NxSubString(text + offset, newCount);
        } else if (behind(start)) {
            token->text = text + shifted(start);
        } else if (uint64_t{start} + token->length <= offset) {
            token->text = text + start;
        } else {
            *token = NxSubString(); // cut through by the change
        }
    }
    // Markers behind the change move; markers inside replaced bytes are gone.
    uint32_t kept = 0;
    // The list is compacted in place; `kept` does not pass `i`, so no offset is overwritten before
    // it is read.
    for (uint32_t i = 0; i < markerOffsets.count; ++i) {
        uint32_t at = markerOffsets.getAt(i);
        if (behind(at))
            markerOffsets.setAt(kept++, shifted(at));
        else if (at < offset)
            markerOffsets.setAt(kept++, at);
    }
    markerOffsets.count = kept;
    // A change within the CURRENT OF span alters its length: with offset 30 and length 12,
    // replacing the one-byte name at 41 by five bytes gives 16. This has to precede the shift of
    // currentOfOffset below, as it compares with the old offset.
    if (currentOfOffset && offset >= currentOfOffset &&
        changeEnd <= uint64_t{currentOfOffset} + currentOfLength)
        currentOfLength = static_cast<uint32_t>(currentOfLength + d);
    if (forUpdateOffset && behind(forUpdateOffset))
        forUpdateOffset = shifted(forUpdateOffset);
    if (currentOfOffset && behind(currentOfOffset))
        currentOfOffset = shifted(currentOfOffset);
    return NX_OK;
}

NxStatus BaseSqlString::replaceSubString(const NxSubString* part, const unsigned char* bytes,
                                         uint32_t count) {
    // The view must start inside the current text or at its end; replaceBytes then checks that its
    // length fits as well.
    if (!part || !part->text || part->text < text || part->text > text + length) {
        addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    return replaceBytes(static_cast<uint32_t>(part->text - text), part->length,
                        reinterpret_cast<const char*>(bytes), count);
}

// Shortens the length and leaves the buffer alone. For "SELECT a FROM t FOR UPDATE" the offset is
// 16, so the blank after t stays.
void BaseSqlString::stripForUpdate() {
    if (forUpdateOffset && forUpdateOffset <= length)
        length = forUpdateOffset;
}

NxStatus BaseSqlString::addForUpdate() {
    if (makeCopy() != NX_OK)
        return NX_ERROR;
    uint32_t at = length;
    if (concat(" FOR UPDATE") != NX_OK)
        return NX_ERROR;
    // Set once the append has succeeded. It points to the blank before FOR, whereas scanSql stores
    // the position of FOR itself; stripForUpdate can cut at either.
    forUpdateOffset = at;
    return NX_OK;
}

// Writes the text before the first of these words outside parentheses to `out` and leaves this
// string unchanged. A WHERE inside a subquery in the FROM list is therefore kept, and the cut
// comes at the outer one.
NxStatus BaseSqlString::stripParams(NxString* out) const {
    static constexpr const char* kCuts[] = {"WHERE", "ORDER", "GROUP", "HAVING", "FOR", "UNION"};
    SqlTokenizer reader(text, length, quoteChars);
    int depth = 0;
    uint32_t cut = length;
    for (SqlToken t = reader.next(); t.type != SqlTokenType::End; t = reader.next()) {
        if (t.isChar('(')) {
            ++depth;
        } else if (t.isChar(')')) {
            // A surplus closing parenthesis does not take the depth below zero; otherwise the
            // words after it would no longer be recognized.
            if (depth)
                --depth;
        } else if (depth == 0 && t.type == SqlTokenType::Word) {
            bool found = false;
            for (const char* word : kCuts)
                found = found || reader.isWord(t, word);
            if (found) {
                cut = t.offset;
                break;
            }
        }
    }
    return out->initialize(text ? text : "", cut);
}

// Copies the text with each marker replaced by what the formatter writes for its number, counting
// from 1. skipFirst is a yes or no, not a count: if it is nonzero, the first marker stays a
// question mark and the second gets number 1.
NxStatus BaseSqlString::paramSubstFmtCnt(NxString* out, BaseParamFormatter formatter,
                                         uint16_t skipFirst) const {
    if (out->initialize("") != NX_OK)
        return NX_ERROR;
    uint32_t position = 0;
    unsigned short number = 1;
    for (uint32_t i = 0; i < markerOffsets.count; ++i) {
        uint32_t at = markerOffsets.getAt(i);
        // Offsets must ascend and lie inside the text. At the first one that does not, replacing
        // stops and the rest is copied unchanged.
        if (at < position || at >= length)
            break; // offsets no longer match the text
        if (i == 0 && skipFirst)
            continue;
        unsigned char piece[128] = {};
        formatter(piece, number++);
        // Together with the zeroed buffer this ends the piece within 128 bytes even if the
        // formatter writes no terminator.
        piece[127] = 0;
        if (out->concat(text + position, at - position) != NX_OK ||
            out->concat(reinterpret_cast<const char*>(piece)) != NX_OK)
            return NX_ERROR;
        // Steps over the one-byte marker. A skipped first marker does not get here, so it is
        // copied along with the text before the next one.
        position = at + 1;
    }
    return out->concat(text + position, length - position);
}

NxStatus BaseSqlString::copyFrom(const BaseSqlString& source) {
    if (initialize(source.text ? source.text : "", source.length) != NX_OK)
        return NX_ERROR;
    callerText = nullptr;
    callerLength = static_cast<int32_t>(source.length);
    ownsBuffer = 1;
    verb = source.verb;
    // The source's views point into its own buffer and cannot be taken over. The offsets below
    // can, because both texts have the same bytes.
    verbToken = objectToken = cursorNameToken = NxSubString();
    objectKind = 0;
    markerOffsets.count = 0;
    for (uint32_t i = 0; i < source.markerOffsets.count; ++i) {
        if (markerOffsets.add(source.markerOffsets.getAt(i)) != NX_OK)
            return NX_ERROR;
    }
    std::memcpy(quoteChars, source.quoteChars, sizeof quoteChars);
    forUpdateOffset = source.forUpdateOffset;
    currentOfOffset = source.currentOfOffset;
    currentOfLength = source.currentOfLength;
    hasGroupBy = source.hasGroupBy;
    hasUnion = source.hasUnion;
    hasIntersect = source.hasIntersect;
    hasHaving = source.hasHaving;
    hasTableList = source.hasTableList;
    return NX_OK;
}

// Makes one pass over the tokens, gathering what `request` asks for. The clause flags are set but
// not cleared here, while the marker list is emptied first so that a second scan does not add the
// markers twice. An ORDER BY that cannot be rewritten is no error: the text just stays as it is.
NxStatus BaseSqlString::scanSql(uint32_t request, uint16_t* hiddenColumns) {
    if (hiddenColumns)
        *hiddenColumns = 0;
    const bool select = verb == VerbSelect;
    const bool change = verb == VerbUpdate || verb == VerbDelete;
    const bool orderByRequested = select && (request & ScanOrderByColumns);
    if (request & ScanMarkers)
        markerOffsets.count = 0;

    SqlTokenizer reader(text, length, quoteChars);
    int depth = 0;
    bool inFromList = false, pastFromList = false;

    // The ORDER BY rewrite: where FROM stands, the select-list commas, and
    // the ORDER BY items as spans of the source text.
    bool rewritable = orderByRequested;
    bool fromSeen = false, inOrderBy = false;
    uint32_t fromOffset = 0, selectCommas = 0, orderByEnd = 0, items = 0;
    uint32_t itemStart[kMaxOrderByItems], itemEnd[kMaxOrderByItems];
    uint8_t itemDescending[kMaxOrderByItems];
    bool itemOpen = false, itemIsNumber = false;
    uint32_t itemTokens = 0;
    SqlToken previous;      // the previous token at depth 0
    uint32_t topTokens = 0; // tokens seen at depth 0 (the verb is the first)

    auto closeItem = [&]() {
        if (!itemOpen || itemTokens == 0 || (itemTokens == 1 && itemIsNumber))
            rewritable = false; // an empty item, or a column number already
        itemOpen = false;
        // The item arrays hold kMaxOrderByItems entries; with more items the rewrite is given up,
        // and the bounds checks in the loop keep the extra ones out of the arrays.
        if (items >= kMaxOrderByItems) {
            rewritable = false;
            return;
        }
        ++items;
    };

    for (SqlToken t = reader.next(); t.type != SqlTokenType::End; t = reader.next()) {
        // Computed before the depth changes, so a parenthesis opened at depth 0 counts as outside
        // while its closing partner does not.
        const bool top = depth == 0 && !t.isChar(')');
        const bool afterVerb = topTokens == 1;
        if (t.isChar('('))
            ++depth;
        else if (t.isChar(')') && depth > 0)
            --depth;
        else if (t.isChar(')'))
            rewritable = false; // unbalanced

        if (select) {
            static constexpr const char* kForUpdate[] = {"FOR", "UPDATE"};
            static constexpr const char* kGroupBy[] = {"GROUP", "BY"};
            if (top && reader.isWord(t, "FROM") && !inFromList && !pastFromList) {
                inFromList = true;
            } else if (inFromList && top) {
                // A comma directly in the FROM list means several tables. One inside parentheses,
                // as in "FROM f(a, b)", does not count.
                if (t.isChar(','))
                    hasTableList = 1;
                else if (reader.isWord(t, "WHERE") || reader.isWord(t, "ORDER") ||
                         reader.isWord(t, "MINUS"))
                    inFromList = false, pastFromList = true;
            }
            if (reader.isWord(t, "MINUS"))
                rewritable = false;
            SqlToken last;
            // FOR UPDATE outside parentheses ends the scan at once: markers behind it are not
            // collected, and an ORDER BY before it is not rewritten.
            if (top && reader.matchPhrase(t, kForUpdate, 2, &last)) {
                forUpdateOffset = t.offset;
                return NX_OK;
            }
            bool endsFrom = false;
            // These words set their flag at any depth, so a UNION in a subquery also prevents the
            // rewrite. Only outside parentheses do they end the FROM list.
            if (reader.isWord(t, "UNION"))
                hasUnion = 1, endsFrom = true;
            else if (reader.isWord(t, "INTERSECT"))
                hasIntersect = 1, endsFrom = true;
            else if (reader.isWord(t, "HAVING"))
                hasHaving = 1, endsFrom = true;
            else if (t.type == SqlTokenType::Word) {
                uint32_t saved = reader.position();
                if (reader.matchPhrase(t, kGroupBy, 2, nullptr)) {
                    hasGroupBy = 1, endsFrom = true;
                    reader.setPosition(saved); // BY is read again as a token
                }
            }
            if (endsFrom && top && inFromList)
                inFromList = false, pastFromList = true;
        }

        if (t.isChar('?')) {
            if ((request & ScanMarkers) && appendOffset(markerOffsets, t.offset) != NX_OK)
                return NX_ERROR;
            if (inOrderBy)
                rewritable = false; // a marker would move into the select list
        }

        if (change && (request & ScanCurrentOf) && reader.isWord(t, "WHERE")) {
            uint32_t saved = reader.position();
            SqlToken current = reader.next();
            SqlToken of = reader.isWord(current, "CURRENT") ? reader.next() : SqlToken();
            if (reader.isWord(of, "OF")) {
                // The span runs from CURRENT, not WHERE, to the end of the cursor name: "DELETE
                // FROM t WHERE CURRENT OF c1" gives offset 20 and length 13.
                currentOfOffset = current.offset;
                SqlToken name = reader.next();
                if (name.type == SqlTokenType::End) {
                    addOdbcError(SQLSTATE_42000, 6051);
                    return NX_ERROR;
                }
                cursorNameToken = viewOf(text, name);
                currentOfLength = name.end() - currentOfOffset;
                return NX_OK;
            }
            // An ordinary condition follows, so its tokens are read again; otherwise markers among
            // them could be missed.
            reader.setPosition(saved);
        }

        if (orderByRequested) {
            static constexpr const char* kOrderBy[] = {"ORDER", "BY"};
            if (!fromSeen) {
                if (top && reader.isWord(t, "FROM")) {
                    fromSeen = true;
                    fromOffset = t.offset;
                } else if (top && t.isChar(',')) {
                    // Counts the commas that separate select items: "SELECT a, f(b, c), d FROM t"
                    // has two, hence three items.
                    ++selectCommas;
                } else if (top && t.isChar('*') &&
                           (afterVerb || previous.isChar(',') || previous.isChar('.'))) {
                    rewritable = false; // all columns: no number to give
                } else if (afterVerb && (reader.isWord(t, "DISTINCT"))) {
                    rewritable = false; // added items would change the rows
                }
            } else if (!inOrderBy) {
                SqlToken by;
                if (top && reader.matchPhrase(t, kOrderBy, 2, &by)) {
                    inOrderBy = true;
                    orderByEnd = by.end();
                    itemOpen = true;
                    itemTokens = 0;
                }
            } else if (top && t.isChar(',')) {
                closeItem();
                itemOpen = true;
                itemTokens = 0;
            } else if (top && (reader.isWord(t, "DESC") || reader.isWord(t, "ASC"))) {
                // The direction is kept out of the item's span, because it must follow the column
                // number and not enter the select list. An item of just DESC still counts as
                // empty.
                if (items < kMaxOrderByItems)
                    itemDescending[items] = reader.isWord(t, "DESC");
            } else if (top && (reader.isWord(t, "FOR") || reader.isWord(t, "AT") ||
                               reader.isWord(t, "COMPUTE") || reader.isWord(t, "LIMIT"))) {
                rewritable = false; // a clause behind the list: leave the text alone
            } else if (items < kMaxOrderByItems) {
                if (itemTokens == 0) {
                    itemStart[items] = t.offset;
                    itemDescending[items] = 0;
                    itemIsNumber = t.type == SqlTokenType::Number;
                }
                // The span grows with each token, including those in parentheses, so "f(x, y)
                // DESC" gives the span "f(x, y)".
                itemEnd[items] = t.end();
                ++itemTokens;
            }
        }
        // Opening parentheses count too: in "SELECT (a) * 2 FROM t" the star is then no longer
        // directly behind the verb and is read as a multiplication.
        if (top || t.isChar('(')) {
            previous = t;
            ++topTokens;
        }
    }

    if (!orderByRequested || !inOrderBy || !fromSeen)
        return NX_OK;
    // The last item has no comma behind it to close it.
    closeItem();
    // The added columns go before the first FROM, so with UNION or INTERSECT the first SELECT
    // would have more columns than the others.
    if (!rewritable || hasUnion || hasIntersect || items == 0)
        return NX_OK;
    return rewriteOrderBy(fromOffset, orderByEnd, itemStart, itemEnd, itemDescending, items,
                          selectCommas + 1, hiddenColumns);
}

// Appends the ORDER BY items to the select list and sorts by their numbers. "SELECT a FROM t ORDER
// BY b DESC, c" has one select item, so the new columns are 2 and 3 and the result is "SELECT a
// ,b,c FROM t ORDER BY 2 DESC,3 ".
NxStatus BaseSqlString::rewriteOrderBy(uint32_t fromOffset, uint32_t orderByEnd,
                                       const uint32_t* itemStart, const uint32_t* itemEnd,
                                       const uint8_t* descending, uint32_t items,
                                       uint32_t selectItems, uint16_t* hiddenColumns) {
    NxString replacement, added;
    if (replacement.initialize(" ") != NX_OK || added.initialize("") != NX_OK)
        return NX_ERROR;
    // Both pieces are finished before the text is touched, since the item offsets refer to the
    // unchanged text.
    for (uint32_t i = 0; i < items; ++i) {
        char number[16];
        auto [end, ec] = std::to_chars(number, number + sizeof number, selectItems + i + 1);
        (void)ec;
        if ((i && replacement.concat(',') != NX_OK) ||
            replacement.concat(number, static_cast<uint32_t>(end - number)) != NX_OK ||
            (descending[i] && replacement.concat(" DESC") != NX_OK) || added.concat(',') != NX_OK ||
            added.concat(text + itemStart[i], itemEnd[i] - itemStart[i]) != NX_OK)
            return NX_ERROR;
    }
    if (replacement.concat(' ') != NX_OK || added.concat(' ') != NX_OK)
        return NX_ERROR;
    // The later change first, so the FROM offset still holds for the second.
    uint32_t tail = forUpdateOffset && forUpdateOffset > orderByEnd ? forUpdateOffset : length;
    // The insertion at FROM replaces no bytes; replaceBytes moves the markers behind it and leaves
    // those in the select list in place.
    if (replaceBytes(orderByEnd, tail - orderByEnd, replacement.text, replacement.length) !=
            NX_OK ||
        replaceBytes(fromOffset, 0, added.text, added.length) != NX_OK)
        return NX_ERROR;
    // Tells the caller how many columns at the end of the result were added for sorting. It stays
    // 0 when no rewrite took place.
    if (hiddenColumns)
        *hiddenColumns = static_cast<uint16_t>(items);
    return NX_OK;
}
