// What a descriptor field of a record holds, as a value and its ODBC width:
// shared by SQLGetDescField and SQLColAttribute, which write the same facts
// at different widths.
#ifndef KES_FRAMEWORK_BASEFIELDANSWER_H
#define KES_FRAMEWORK_BASEFIELDANSWER_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/basemessages.h"
#include "support/nxstatus.h"

class BaseDescriptor;
class BaseRecord;
class BaseIRDRecord;
class BaseOutString;

// WorkArounds bit: a result column without any name is called C and its number.
constexpr uint32_t WORKAROUND_NAME_UNNAMED_COLUMNS = 0x40;
// The driver's field of SQLColAttribute and SQLGetDescField on the IRD: the
// server described the column as a table column.
constexpr SQLSMALLINT DESC_SERVER_COLUMN = 1902;

struct BaseFieldAnswer {
    enum Kind { SMALL, INTEGER, LEN, ULEN, POINTER, STRING, DONE };
    Kind kind = SMALL;
    SQLLEN number = 0;
    void* pointer = nullptr;
    const char* text = nullptr; // STRING: null answers an empty string
    char scratch[BASE_MESSAGE_BUFFER] = {}; // a loaded text
    char columnName[16] = {};               // a generated name
};

// The answer of `field` of `descriptor` for record `recNumber` (header
// fields take 0). A field that does not apply to the descriptor's kind posts
// HY091. On the IRD a field the framework does not know goes to the
// statement's nonStdColAttributes, which writes into `out` / `numeric` itself
// (kind DONE).
NxStatus baseAnswerField(const BaseDescriptor* descriptor, uint16_t recNumber, SQLSMALLINT field,
                         BaseFieldAnswer* answer, BaseOutString* out, SQLLEN* numeric);

// The name an application sees for result column n: label, name or base
// column name; without any, with WORKAROUND_NAME_UNNAMED_COLUMNS, C and the
// number (in scratch); else null.
const char* baseResultColumnName(const BaseIRDRecord* record, uint16_t n, uint32_t workArounds,
                                 char (&scratch)[16]);

// Writes a numeric answer at its width into value (null: nothing written).
void baseWriteNumber(const BaseFieldAnswer& answer, SQLPOINTER value);

// Whether `field` is a header field.
bool baseIsHeaderField(SQLSMALLINT field);

#endif
