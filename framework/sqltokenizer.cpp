/*
 * Splits SQL text into words, numbers, quoted stretches and single characters, one token for each
 * call of next. A token holds only an offset and a length into the caller's text, which is not
 * copied and must outlive the tokenizer. The read position is the only state that changes: next
 * moves it forward, and matchPhrase puts it back when a phrase does not fit. Doubtful input is not
 * refused; an open quote becomes a token type of its own.
 */
#include "framework/sqltokenizer.h"

#include "platform/win/codepage.h"

namespace {

bool isBlank(const char* p, const char* end) {
    unsigned char c = static_cast<unsigned char>(*p);
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           vrnplat::isDoubleByteBlank(p, end);
}
bool isLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
// Two-byte characters and bytes above ASCII belong to words (names in the
// database's character set).
bool isWordStart(unsigned char c) {
    return isLetter(c) || c >= 0x80;
}
// The three signs may continue a word but not start one: a#1 is one word, while #a gives a Char
// token and then a word.
bool isWordPart(unsigned char c) {
    return isWordStart(c) || isDigit(c) || c == '#' || c == '$' || c == '@';
}

} // namespace

SqlTokenizer::SqlTokenizer(const char* text, uint32_t length, const char quotes[3])
    : text_(text), length_(length) {
    // All three entries are read, so a caller with fewer quote characters fills up with zeros.
    for (int i = 0; i < 3; ++i)
        quotes_[i] = quotes[i];
}

SqlToken SqlTokenizer::next() {
    const char* end = text_ + length_;
    while (position_ < length_ && isBlank(text_ + position_, end))
        position_ += static_cast<uint32_t>(vrnplat::charSize(text_ + position_, end));
    SqlToken token;
    token.offset = position_;
    // At the end the token keeps its default type and zero offset distance, and the position stays
    // put, so further calls give the same result.
    if (position_ >= length_)
        return token;
    const char* p = text_ + position_;
    unsigned char c = static_cast<unsigned char>(*p);
    uint32_t size = static_cast<uint32_t>(vrnplat::charSize(p, end));
    // A NUL byte in the text must not match an unused, zero quote slot. A zero here does not end
    // the set; each slot is compared by itself.
    if (c && (c == static_cast<unsigned char>(quotes_[0]) ||
              c == static_cast<unsigned char>(quotes_[1]) ||
              c == static_cast<unsigned char>(quotes_[2]))) {
        uint32_t q = position_ + 1;
        // Stands until a closing quote is found; without one the token runs to the end of the
        // text.
        token.type = SqlTokenType::Unterminated;
        while (q < length_) {
            if (static_cast<unsigned char>(text_[q]) == c) {
                // A doubled quote is content, so 'it''s' is one token of length 7, quotes
                // included.
                if (q + 1 < length_ && static_cast<unsigned char>(text_[q + 1]) == c) {
                    q += 2;
                    continue;
                }
                ++q;
                token.type = SqlTokenType::Quoted;
                break;
            }
            // Moves by whole characters, so a second byte equal to the quote does not close the
            // stretch.
            q += static_cast<uint32_t>(vrnplat::charSize(text_ + q, end));
        }
        position_ = q;
    } else if (isWordStart(c)) {
        token.type = SqlTokenType::Word;
        uint32_t q = position_ + size;
        while (q < length_ && isWordPart(static_cast<unsigned char>(text_[q])))
            q += static_cast<uint32_t>(vrnplat::charSize(text_ + q, end));
        position_ = q;
    } else if (isDigit(c) ||
               (c == '.' && position_ + 1 < length_ && isDigit(text_[position_ + 1]))) {
        // Signs and exponents are not part of a number: 1e5 gives the number 1 and the word e5. A
        // point belongs only if a digit follows and none came before, so 1.2.3 gives 1.2 and .3,
        // and 5. gives 5 and a Char token.
        token.type = SqlTokenType::Number;
        uint32_t q = position_ + 1;
        bool point = c == '.';
        while (q < length_) {
            unsigned char d = static_cast<unsigned char>(text_[q]);
            if (isDigit(d)) {
                ++q;
            } else if (d == '.' && !point && q + 1 < length_ && isDigit(text_[q + 1])) {
                point = true;
                ++q;
            } else {
                break;
            }
        }
        position_ = q;
    } else {
        token.type = SqlTokenType::Char;
        token.first = static_cast<char>(c);
        position_ += size;
    }
    token.length = position_ - token.offset;
    return token;
}

bool SqlTokenizer::isWord(const SqlToken& token, const char* word) const {
    if (token.type != SqlTokenType::Word)
        return false;
    uint32_t i = 0;
    for (; word[i]; ++i) {
        if (i >= token.length)
            return false;
        if (vrnplat::upperChar(static_cast<unsigned char>(text_[token.offset + i])) !=
            vrnplat::upperChar(static_cast<unsigned char>(word[i])))
            return false;
    }
    // The token must end where the word does, or SELECTED would match select.
    return i == token.length;
}

// Expects that token came from the latest next call, because the remaining words are read from the
// current position. On success the position is behind the phrase; on failure it is back behind
// token, and last is untouched. With a count of 1, last receives token itself.
bool SqlTokenizer::matchPhrase(const SqlToken& token, const char* const* words, int count,
                               SqlToken* last) {
    if (!isWord(token, words[0]))
        return false;
    uint32_t saved = position_;
    SqlToken current = token;
    for (int i = 1; i < count; ++i) {
        current = next();
        if (!isWord(current, words[i])) {
            position_ = saved;
            return false;
        }
    }
    if (last)
        *last = current;
    return true;
}
