// Inside the framework: the token reader that the statement-text scans use.
// It cuts SQL text into words, numbers, quoted strings (the three quote
// characters of the scan; a doubled quote stays inside), and single
// characters, stepping over two-byte characters whole. Comments are not
// special. Tokens are offsets into the text; nothing is allocated.
#ifndef KES_FRAMEWORK_SQLTOKENIZER_H
#define KES_FRAMEWORK_SQLTOKENIZER_H

#include <cstdint>

enum class SqlTokenType { End, Word, Number, Quoted, Unterminated, Char };

struct SqlToken {
    SqlTokenType type = SqlTokenType::End;
    uint32_t offset = 0;
    uint32_t length = 0;
    char first = 0; // the character of a Char token

    uint32_t end() const { return offset + length; }
    bool isChar(char c) const { return type == SqlTokenType::Char && first == c; }
};

class SqlTokenizer {
  public:
    SqlTokenizer(const char* text, uint32_t length, const char quotes[3]);

    SqlToken next();
    // True when `token` is a word equal to `word` (ASCII case folded).
    bool isWord(const SqlToken& token, const char* word) const;
    // Matches the words of a phrase from `token` on, across any white
    // space; on success `last` is the final word and the reader stands
    // behind it, otherwise the reader stays where it was.
    bool matchPhrase(const SqlToken& token, const char* const* words, int count, SqlToken* last);

    uint32_t position() const { return position_; }
    void setPosition(uint32_t p) { position_ = p; }
    const char* text() const { return text_; }

  private:
    const char* text_;
    uint32_t length_;
    uint32_t position_ = 0;
    char quotes_[3];
};

#endif
