// Splits a pincUnicodeString into tokens separated by runs of delimiter units. The
// tokenizer reads the caller's string in place and does not copy it: the string must
// outlive it.
#pragma once

#include <cstdint>

#include "pinc/pincUnicodeString.h"

class dcfStringTokenizer {
  public:
    // Space, comma, U+0000 and semicolon.
    static const OLECHAR kDefaultDelimiters[4];

    explicit dcfStringTokenizer(const pincUnicodeString& s);
    dcfStringTokenizer(const pincUnicodeString& s, const OLECHAR* pDelimiters, uint32_t nDelimiters);
    virtual ~dcfStringTokenizer() = default;

    // Skips delimiters and measures the next token.
    virtual void Advance();
    // The next token into out (emptied first); false when no token remains.
    bool NextToken(pincUnicodeString& out);
    // The current token's length: non-zero while a token remains.
    uint32_t HasMoreTokens() const { return m_nTokenLength; }

  private:
    const BSTR* m_pStr;
    uint32_t m_nPosition = 0;
    uint32_t m_nTokenLength = 0;
    const OLECHAR* m_pDelimiters;
    uint32_t m_nDelimiters;
};
