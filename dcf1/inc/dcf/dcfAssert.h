// The three assertion forms. Each checks what the calling code guarantees (a non-null
// pointer, a size or index within range, a platform call that cannot fail here); none is
// used to reject data that arrives from outside the process. A false condition prints one
// line to standard output and aborts the process.
#pragma once

// Which text an assertion prints.
enum class dcfAssertKind {
    Plain,   // "ASSERTION FAILED at %s:%d:\n%s\n"
    Exists,  // "ASSERTION FAILED (Exists) at %s:%d:\n%s\n"
    Range,   // "ASSERTION FAILED (Range) at %s:%d:\n%s\n"
};

// Prints the assertion's text with the file, the line and the condition, then aborts.
[[noreturn]] void dcfAssertFailed(dcfAssertKind kind, const char* file, int line, const char* condition);

// The source file as stamped into assertions and exception levels: its base name.
constexpr const char* dcfBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/') base = p + 1;
    return base;
}
#define DCF_FILE (dcfBaseName(__FILE__))

#define dcfAssert(cond) ((cond) ? (void)0 : dcfAssertFailed(dcfAssertKind::Plain, DCF_FILE, __LINE__, #cond))
#define dcfAssertExists(cond) \
    ((cond) ? (void)0 : dcfAssertFailed(dcfAssertKind::Exists, DCF_FILE, __LINE__, #cond))
#define dcfAssertRange(cond) \
    ((cond) ? (void)0 : dcfAssertFailed(dcfAssertKind::Range, DCF_FILE, __LINE__, #cond))
