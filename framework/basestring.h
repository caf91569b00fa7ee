// The application's string arguments: BaseInString wraps an input string
// (pointer and ODBC length) without copying it; BaseOutString wraps an
// output buffer with its length and indicator variables and fills it with
// the ODBC rules (truncation with 01004, NUL termination, the NULL
// indicator). Both are built on the stack around the caller's arguments and
// own nothing of the caller's.
#ifndef KES_FRAMEWORK_BASESTRING_H
#define KES_FRAMEWORK_BASESTRING_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "support/nxstring.h"

class VRN_EXPORT BaseInString : public NxString {
  public:
    const unsigned char* callerText = nullptr; // exactly as the application passed it
    int32_t callerLength = 0;                  // may be SQL_NTS

    BaseInString() = default;
    // Null text gives length 0; SQL_NTS the length up to the NUL; any other
    // length is taken as given (checked by the caller, see isValidLength).
    BaseInString(const unsigned char* text, int32_t length);
    // The caller's memory is never freed; an own copy is.
    ~BaseInString() override;

    // True while the text is still the caller's bytes.
    bool isCallerText() const {
        return text == reinterpret_cast<const char*>(callerText) && callerText;
    }
    // Gives the string its own copy of the caller's bytes (no-op once owned).
    NxStatus makeCopy();

    // Input lengths the application may pass: 0 or more, or SQL_NTS.
    static bool isValidLength(int64_t length) { return length >= 0 || length == SQL_NTS; }
};

class VRN_EXPORT BaseOutString : public NxObject {
  public:
    void* buffer = nullptr;    // may be null: only lengths are returned
    uint32_t bufferLength = 0; // bytes the buffer holds
    SQLSMALLINT* shortLength = nullptr;
    void* longLength = nullptr;     // SQLINTEGER* or SQLLEN*, by longWidth
    uint8_t longWidth = 0;          // 4 or 8
    SQLINTEGER* nullFlag = nullptr; // 1 for NULL, 0 for a value
    // An indicator kept apart from the length (a descriptor's
    // SQL_DESC_INDICATOR_PTR): SQL_NULL_DATA for NULL, 0 for a value.
    SQLLEN* indicator = nullptr;
    bool badLength = false;         // a negative length that no rule allows

    BaseOutString(void* buffer, int64_t bufferLength, SQLSMALLINT* length);
    BaseOutString(void* buffer, int64_t bufferLength, SQLINTEGER* length,
                  SQLINTEGER* nullFlag = nullptr);
    BaseOutString(void* buffer, int64_t bufferLength, SQLLEN* length,
                  SQLINTEGER* nullFlag = nullptr);

    // Buffer lengths the ODBC functions accept: 0 or more, SQL_NTS, the
    // SQL_IS_* lengths (-4 to -8) and SQL_LEN_BINARY_ATTR lengths (-100 and
    // below). A special length holds no character data: nothing is copied.
    static bool isValidBufferLength(int64_t length);
    // Records HY090 and fails when the buffer length was refused.
    NxStatus checkLength() const;

    // SQL_NULL_DATA through the short, else the long length, and the
    // indicator; without any of them records 22002 and fails. Then the null
    // flag, and a NUL in the buffer.
    NxStatus setNull();
    // Writes the full length and clears the null flag, then copies what fits:
    // when bufferLength < length + terminate, warning 01004 and
    // bufferLength - terminate bytes. With terminate 1 a NUL follows. A
    // refused buffer length gives HY090 and writes nothing.
    NxStatus setValue(const void* source, uint64_t length, unsigned terminate);
    // The same for values of any size; the null flag is left alone.
    NxStatus setValueHuge(const void* source, uint64_t length, unsigned terminate);
    NxStatus setStrValue(const unsigned char* text);
    NxStatus setStrValue(const BaseInString* text);
    NxStatus setBufValue(const void* source, uint64_t length);

    // Writes a value's length through the length pointers and marks it not
    // NULL (null flag and indicator 0); for values delivered by the caller.
    void setLength(int64_t length);

    // Moves buffer and length pointer by rows of a bound array: row-wise
    // (rowLength bytes a row) or column-wise (rowLength 0: bufferLength
    // bytes and one length element a row). Null pointers stay null.
    void bumpUp(uint64_t rowLength, uint32_t rows);
    void bumpBack(uint64_t rowLength, uint32_t rows);
    // Element `index` of the length array, or -1 without one.
    int64_t getOdbcReturnLen(uint32_t index) const;

  private:
    void init(void* buffer, int64_t bufferLength);
    void writeLength(int64_t value);
    NxStatus fill(const void* source, uint64_t length, unsigned terminate, bool huge);
    void move(int64_t rowLength, int64_t rows);
};

#endif
