// What a descriptor field of a record holds, as a value and its ODBC width:
// shared by SQLGetDescField and SQLColAttribute, which write the same facts
// at different widths.
#ifndef KES_FRAMEWORK_BASEFIELDANSWER_H
#define KES_FRAMEWORK_BASEFIELDANSWER_H

#include <sql.h>
#include <sqlext.h>

#include "framework/basemessages.h"
#include "support/nxstatus.h"

class BaseDescriptor;
class BaseRecord;
class BaseOutString;

struct BaseFieldAnswer {
    enum Kind { SMALL, INTEGER, LEN, ULEN, POINTER, STRING, DONE };
    Kind kind = SMALL;
    SQLLEN number = 0;
    void* pointer = nullptr;
    const char* text = nullptr; // STRING: null answers an empty string
    char scratch[BASE_MESSAGE_BUFFER] = {}; // a generated or loaded text
};

// The answer of `field` of `descriptor` for record `recNumber` (header
// fields take 0). A field that does not apply to the descriptor's kind posts
// HY091. On the IRD a field the framework does not know goes to the
// statement's nonStdColAttributes, which writes into `out` / `numeric` itself
// (kind DONE).
NxStatus baseAnswerField(const BaseDescriptor* descriptor, uint16_t recNumber, SQLSMALLINT field,
                         BaseFieldAnswer* answer, BaseOutString* out, SQLLEN* numeric);

// Writes a numeric answer at its width into value (null: nothing written).
void baseWriteNumber(const BaseFieldAnswer& answer, SQLPOINTER value);

// Whether `field` is a header field.
bool baseIsHeaderField(SQLSMALLINT field);

#endif
