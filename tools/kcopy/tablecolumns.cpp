/*
 * Asks the bulk library for a table's columns one number at a time until it refuses one, then maps
 * the file's fields to indexes in that list. describeTable has to run first, since matchFields
 * searches its result.
 */
#include "tools/kcopy/tablecolumns.h"

#include "platform/client/clientdataformat.h"
#include "tools/common/textcompare.h"

namespace kcopy {

bool describeTable(BlkDesc* desc, KcopySession& session, std::vector<TableColumn>& out) {
    out.clear();
    // The library has no column count for copy-in: a column past the last
    // is refused, quietly here.
    session.quietClientMessages(true);
    for (int32_t k = 1;; ++k) {
        ClientDataFormat f{};
        if (blk_describe(desc, k, &f) != BLK_SUCCEED)
            break;
        TableColumn c;
        // The length is held between 0 and VC_MAX_NAME before the cast, since a negative one would
        // become a huge size_t.
        c.info.name.assign(f.name, size_t(std::max(0, std::min(f.nameLength, int32_t(VC_MAX_NAME)))));
        c.info.datatype = f.datatype;
        c.info.maxLength = f.maxLength;
        c.info.precision = f.precision;
        c.info.scale = f.scale;
        c.info.nullable = (f.status & VC_STATUS_NULLABLE) != 0;
        c.info.identity = (f.status & VC_STATUS_IDENTITY) != 0;
        // A row holds at most 1962 bytes: every default but a text's fits.
        uint8_t value[2048];
        int32_t length = BLK_NO_DEFAULT;
        int32_t r = blk_default(desc, k, value, sizeof value, &length);
        // A failed call counts as a default too, as one too long for the buffer does exist;
        // success with the length still BLK_NO_DEFAULT means there is none.
        c.hasDefault = r != BLK_SUCCEED || length != BLK_NO_DEFAULT;
        out.push_back(std::move(c));
    }
    session.quietClientMessages(false);
    return !out.empty();
}

bool matchFields(const std::vector<TableColumn>& table, const std::vector<std::string>& names,
                 std::vector<size_t>& out, std::string& error) {
    out.clear();
    if (names.empty()) {
        for (size_t k = 0; k < table.size(); ++k)
            out.push_back(k);
        return true;
    }
    for (const std::string& name : names) {
        size_t found = table.size();
        // The exact spelling is tried over the whole table first, so with columns a and A the name
        // A takes the second.
        for (size_t k = 0; k < table.size() && found == table.size(); ++k)
            if (table[k].info.name == name)
                found = k;
        // Names are case-blind in the dialect.
        for (size_t k = 0; k < table.size() && found == table.size(); ++k)
            if (kestools::equalsIgnoringCase(table[k].info.name, name))
                found = k;
        if (found == table.size()) {
            error = "the table has no column " + name;
            return false;
        }
        // Indexes are compared, not names, so a and A that lead to one column count as a repeat.
        for (size_t seen : out)
            if (seen == found) {
                error = "the column " + name + " is named twice in --columns";
                return false;
            }
        out.push_back(found);
    }
    return true;
}

} // namespace kcopy
