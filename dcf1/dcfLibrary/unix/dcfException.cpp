/*
 * Keeps an exception's trail as a fixed array of levels, each with file, line and message, and
 * prints it. The constructor fills level 0 with a placeholder file; dcfStampException opens the
 * next level and fills it, and dcfHandleException stamps a last one before printing to stderr.
 * Texts are copied into fixed fields, so the caller's strings need not outlive the call.
 */
#include "dcf/dcfException.h"

#include <cstring>
#include <ostream>
#include <iostream>

namespace {

constexpr char kNeverThrown[] = "<exception was never thrown>";
constexpr char kSeparator[] = "-----------------------------------------------------------------------------";
static_assert(sizeof(kSeparator) == 78, "77 hyphens");

// Copies text into a fixed field, cut to the field and always terminated; NULL is kept
// as "(NULL)" so that the report shows it.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    if (text == nullptr) text = "(NULL)";
    // Looks at no more than N - 1 characters, which leaves room for the terminator and cuts longer
    // text.
    size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

}  // namespace

dcfException::dcfException(const char* name, const char* message) : m_hr(DCF_E_FAIL), m_level(0) {
    memset(m_name, 0, sizeof(m_name));
    memset(m_levels, 0, sizeof(m_levels));
    CopyText(m_name, name);
    CopyText(m_levels[0].file, kNeverThrown);
    CopyText(m_levels[0].message, message);
}

dcfException::~dcfException() = default;

HRESULT dcfException::GetDefaultHResult() const { return DCF_E_FAIL; }

// DCF_E_FAIL in m_hr counts as "no specific code" and hands the answer to GetDefaultHResult.
HRESULT dcfException::GetHResult() const { return m_hr == DCF_E_FAIL ? GetDefaultHResult() : m_hr; }

dcfExceptionLevel& dcfException::At(int level) {
    // Level -1 means the current level, m_level; other values index the array directly.
    dcfAssertRange(level >= -1 && level < kLevels);
    return m_levels[level == -1 ? m_level : level];
}

const dcfExceptionLevel& dcfException::At(int level) const {
    dcfAssertRange(level >= -1 && level < kLevels);
    return m_levels[level == -1 ? m_level : level];
}

void dcfException::SetFile(const char* file, int level) { CopyText(At(level).file, file); }
void dcfException::SetLine(int line, int level) { At(level).line = line; }
void dcfException::SetMessage(const char* message, int level) { CopyText(At(level).message, message); }

bool dcfException::AddLevel() {
    if (m_level >= kLevels - 1) return false;
    ++m_level;
    return true;
}

std::ostream& operator<<(std::ostream& os, const dcfException& e) {
    os << "Exception: " << e.m_name << "  (HRESULT: " << std::hex << e.GetHResult() << std::dec << ")\n";
    for (int i = 0; i <= e.m_level; ++i) {
        const dcfExceptionLevel& l = e.m_levels[i];
        // The constructor zeroes the lines, so 0 marks a level that was never given a source
        // position.
        if (l.line == 0)
            os << "  (" << i << ") <synthetic exception>\n";
        else
            os << "  (" << i << ") from: " << l.file << ":" << l.line << "\n";
        os << "  message: " << l.message << "\n";
        if (i < e.m_level) os << "  " << kSeparator << "\n";
    }
    return os;
}

void dcfException::PrintHandled() const { std::cerr << "HANDLED " << *this << std::endl; }

void dcfStampException(dcfException& e, int line, const char* file, const char* message) {
    // When the array is full, m_level stays put and the setters below overwrite the last level,
    // whose message then says that levels ran out.
    if (!e.AddLevel()) message = kDcfLevelsExceeded;
    e.SetLine(line);
    e.SetFile(file);
    e.SetMessage(message);
}

void dcfHandleException(dcfException& e, int line, const char* file) {
    dcfStampException(e, line, file, kDcfExceptionHandled);
    e.PrintHandled();
}
