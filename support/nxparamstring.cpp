/*
 * Fills numbered placeholders in a message text, one parameter at a time. The setters turn their
 * values into bytes and pass them to substitute, which takes the next number, replaces each
 * matching placeholder and notes in inserted_ where the value now lies. Later calls search only
 * the gaps between those ranges, so the ranges must stay sorted and in step with the text. An
 * error sets failed, which makes the << operators skip their work.
 */
#include "support/nxparamstring.h"

#include <cstring>

#include "support/convert.h"
#include "support/ram.h"
#include "support/str.h"

// Runs after the base class has set the text, so that numbering starts at 1 and no range of an
// earlier text is left.
NxStatus NxParamString::started(NxStatus status) {
    paramCount = 0;
    inserted_.count = 0;
    failed = status == NX_OK ? 0 : 1;
    return status;
}

NxStatus NxParamString::initialize(const char* zeroTerminated) {
    return started(NxString::initialize(zeroTerminated));
}
NxStatus NxParamString::initialize(const char* bytes, uint32_t count) {
    return started(NxString::initialize(bytes, count));
}
NxStatus NxParamString::initialize(uint32_t size) { return started(NxString::initialize(size)); }

NxStatus NxParamString::substitute(char type, const char* value, uint32_t valueLength) {
    uint32_t k = ++paramCount;
    char placeholder[16] = {'%', type};
    uint32_t placeholderLength = 2;
    // Without the x, the search for %s1 would also hit the start of %s10.
    if (k >= 10)
        placeholder[placeholderLength++] = 'x';
    placeholderLength += convert(placeholder + placeholderLength, k);

    // Search the gaps between inserted ranges, left to right.
    uint32_t position = 0;
    uint32_t range = 0; // index of the next inserted range (in pairs)
    while (text) {
        uint32_t ranges = inserted_.count / 2;
        uint32_t gapEnd = range < ranges ? inserted_.getAt(2 * range) : length;
        const char* found = position < gapEnd
                                ? strFind(text + position, gapEnd - position, placeholder, placeholderLength)
                                : nullptr;
        if (!found) {
            if (range >= ranges)
                break;
            // No match is left in this gap, so the search resumes behind the value that ends it.
            position = inserted_.getAt(2 * range) + inserted_.getAt(2 * range + 1);
            ++range;
            continue;
        }
        uint32_t at = static_cast<uint32_t>(found - text);
        if (changeBytes(at, placeholderLength, value, valueLength) != NX_OK) {
            failed = 1;
            return NX_ERROR;
        }
        // With %s1 (3 bytes) replaced by 1 byte, shift is 0xFFFFFFFE; adding it to a start of 20
        // wraps to 18.
        uint32_t shift = valueLength - placeholderLength; // wraps for a shorter value
        for (uint32_t r = range; r < ranges; ++r)
            inserted_.setAt(2 * r, inserted_.getAt(2 * r) + shift);
        // An empty value gets no range, so the text on both sides of it becomes one gap for later
        // parameters.
        if (valueLength) {
            if (inserted_.addAtIndex(at, 2 * range) != NX_OK ||
                inserted_.addAtIndex(valueLength, 2 * range + 1) != NX_OK) {
                failed = 1;
                return NX_ERROR;
            }
            ++range;
        }
        // Going on behind the value keeps a value that contains its own placeholder from being
        // replaced without end.
        position = at + valueLength;
    }
    return NX_OK;
}

NxStatus NxParamString::setParam(const char* value) {
    return substitute('s', value ? value : "", value ? static_cast<uint32_t>(std::strlen(value)) : 0);
}

NxStatus NxParamString::setParam(uint32_t value) {
    char digits[16];
    return substitute('n', digits, convert(digits, value));
}

NxStatus NxParamString::setParam(int32_t value) {
    char digits[16];
    return substitute('n', digits, convert(digits, value));
}

NxStatus NxParamString::setParam(const NxSubString& value) {
    return substitute('s', value.text ? value.text : "", value.text ? value.length : 0);
}

NxStatus NxParamString::setQuotedParam(const char* value, char quote) {
    NxString quoted;
    if (quoted.initialize(value ? value : "") != NX_OK || quoted.addQuotes(quote) != NX_OK) {
        failed = 1;
        ++paramCount; // the placeholder's number is used up all the same
        return NX_ERROR;
    }
    return substitute('s', quoted.text, quoted.length);
}

NxParamString& NxParamString::operator<<(const char* value) {
    if (!failed)
        setParam(value);
    return *this;
}

NxParamString& NxParamString::operator<<(uint32_t value) {
    if (!failed)
        setParam(value);
    return *this;
}

NxParamString& NxParamString::operator<<(int32_t value) {
    if (!failed)
        setParam(value);
    return *this;
}

NxParamString& NxParamString::operator<<(const NxSubString& value) {
    if (!failed)
        setParam(value);
    return *this;
}
