#include "strings/dcfStringTokenizer.h"

#include "strings/dcfStringUtility.h"

const OLECHAR dcfStringTokenizer::kDefaultDelimiters[4] = {u' ', u',', 0, u';'};

dcfStringTokenizer::dcfStringTokenizer(const pincUnicodeString& s)
    : dcfStringTokenizer(s, kDefaultDelimiters, 4) {}

dcfStringTokenizer::dcfStringTokenizer(const pincUnicodeString& s, const OLECHAR* pDelimiters,
                                       uint32_t nDelimiters)
    : m_pStr(&s.m_str), m_pDelimiters(pDelimiters), m_nDelimiters(nDelimiters) {
    Advance();
}

void dcfStringTokenizer::Advance() {
    if (*m_pStr == nullptr) return;
    m_nPosition += dcfSpanOf(*m_pStr, m_nPosition, m_pDelimiters, m_nDelimiters);
    m_nTokenLength = dcfFindOneOf(*m_pStr, m_nPosition, m_pDelimiters, m_nDelimiters);
}

bool dcfStringTokenizer::NextToken(pincUnicodeString& out) {
    if (m_nTokenLength == 0) {
        out.Empty();
        return false;
    }
    // The token is copied before the output is emptied: the output may be the very string
    // being tokenized.
    BSTR token = nullptr;
    dcfSubString(&token, *m_pStr, m_nPosition, m_nTokenLength);
    m_nPosition += m_nTokenLength;
    Advance();
    out.Empty();
    out.Attach(token);
    return true;
}
