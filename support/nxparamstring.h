// A message text with numbered placeholders: the k-th parameter supplied
// replaces every %s<k> (text) or %n<k> (number) placeholder, with an x
// before k from 10 on (%sx10). Text and number parameters share one count.
// Only the template's own text (and text appended to it later) is searched:
// bytes that a parameter inserted are never taken for a placeholder.
#ifndef KES_SUPPORT_NXPARAMSTRING_H
#define KES_SUPPORT_NXPARAMSTRING_H

#include "support/nxstring.h"

class VRN_EXPORT NxParamString : public NxString {
public:
    uint16_t paramCount = 0;
    uint32_t failed = 0; // bit 0: out of memory; further << do nothing

    NxParamString() = default;

    NxStatus initialize(const char* zeroTerminated);
    NxStatus initialize(const char* bytes, uint32_t count);
    NxStatus initialize(uint32_t size);

    NxStatus setParam(const char* value);
    NxStatus setParam(uint32_t value);
    NxStatus setParam(int32_t value);
    NxStatus setParam(const NxSubString& value);
    // The value in quotes (inner quotes doubled) fills the %s placeholder.
    NxStatus setQuotedParam(const char* value, char quote);

    NxParamString& operator<<(const char* value);
    NxParamString& operator<<(uint32_t value);
    NxParamString& operator<<(int32_t value);
    NxParamString& operator<<(const NxSubString& value);

    // Placeholders of appended text count from 1 again after this.
    void restartParameters() { paramCount = 0; }

private:
    NxStatus substitute(char type, const char* value, uint32_t valueLength);
    NxStatus started(NxStatus status);
    // Ranges of bytes that parameters inserted: start, length, start, ...
    NxArrayU32 inserted_;
};

#endif
