// The exception classes of the foundation library and of everything built on it.
//
// An exception carries the name of its most derived class, an HRESULT-style code and a
// trace of up to five levels {file, line, message}. The raising code fills level 0; each
// component boundary that catches the exception opens the next level before it reports it.
// All text lives in fixed arrays inside the object: constructing, stamping, copying and
// printing never allocate.
//
// Raising:   dcfRangeException e("bad length"); e.Throw(__LINE__, DCF_FILE);   (or DCF_THROW(e))
// Boundary:  catch (dcfException& e) { DCF_HANDLE(e); return DCF_S_HANDLED; }
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "dcf/dcfAssert.h"
#include "dcf/dcfResult.h"

// The message a boundary writes into the level it opens.
inline constexpr const char kDcfExceptionHandled[] = "Exception Handled";
// What a boundary writes into level 4 when all five levels are in use.
inline constexpr const char kDcfLevelsExceeded[] = "!!! exception levels exceeded !!!";
// The message of a default-constructed exception.
inline constexpr const char kDcfNoMessage[] =
    "<no message> exception was default constructed without a message";

struct dcfExceptionLevel {
    static constexpr size_t kFileSize = 80;
    static constexpr size_t kMessageSize = 320;
    char file[kFileSize];
    int32_t line;  // 0: never thrown from this level
    char message[kMessageSize];
};

class dcfException {
  public:
    static constexpr size_t kNameSize = 80;
    static constexpr int kLevels = 5;

    dcfException(const dcfException&) = default;
    dcfException& operator=(const dcfException&) = default;
    virtual ~dcfException();
    virtual HRESULT GetDefaultHResult() const;

    // level -1 addresses the current level.
    void SetFile(const char* file, int level = -1);
    void SetLine(int line, int level = -1);
    void SetMessage(const char* message, int level = -1);
    void SetHResult(HRESULT code) { m_hr = code; }
    // Advances the current level when it is below 4; false (and nothing changed) at 4.
    bool AddLevel();

    // The stored code; a stored 0x80004005 yields the class default.
    HRESULT GetHResult() const;
    const char* GetName() const { return m_name; }
    int GetLevel() const { return m_level; }
    const char* GetFile(int level = -1) const { return At(level).file; }
    int GetLine(int level = -1) const { return At(level).line; }
    const char* GetMessage(int level = -1) const { return At(level).message; }

    // "HANDLED ", the report and one more line end on standard error.
    void PrintHandled() const;

    friend std::ostream& operator<<(std::ostream& os, const dcfException& e);

  protected:
    // Only for the subclasses: name is the most derived class's name.
    dcfException(const char* name, const char* message);
    // Writes the raising position into the current level (the first half of Throw).
    void Stamp(int line, const char* file) {
        SetLine(line);
        SetFile(file);
    }

  private:
    dcfExceptionLevel& At(int level);
    const dcfExceptionLevel& At(int level) const;

    char m_name[kNameSize];
    HRESULT m_hr;
    int32_t m_level;
    dcfExceptionLevel m_levels[kLevels];
};

// A class that groups others and is never raised itself: protected constructor only.
#define DCF_GROUP_EXCEPTION(Name, Base, Code)                                \
    class Name : public Base {                                               \
      public:                                                                \
        HRESULT GetDefaultHResult() const override { return Code; }          \
                                                                             \
      protected:                                                             \
        Name(const char* name, const char* message) : Base(name, message) {} \
    }

// A class that is raised: message and default constructors, and Throw, which stamps the
// current level and throws a copy of the object as its own class.
#define DCF_THROWN_EXCEPTION(Name, Base, Code)                               \
    class Name : public Base {                                               \
      public:                                                                \
        explicit Name(const char* message) : Base(#Name, message) {}         \
        Name() : Base(#Name, kDcfNoMessage) {}                               \
        HRESULT GetDefaultHResult() const override { return Code; }          \
        [[noreturn]] void Throw(int line, const char* file) {                \
            Stamp(line, file);                                               \
            throw *this;                                                     \
        }                                                                    \
                                                                             \
      protected:                                                             \
        Name(const char* name, const char* message) : Base(name, message) {} \
    }

DCF_GROUP_EXCEPTION(dcfLogicalException, dcfException, DCF_E_FAIL);
DCF_THROWN_EXCEPTION(dcfUnsupportedPlatformException, dcfLogicalException, DCF_E_UNSUPPORTED);
DCF_THROWN_EXCEPTION(dcfSequenceException, dcfLogicalException, DCF_E_FAIL);
DCF_THROWN_EXCEPTION(dcfTargetUninitializedException, dcfSequenceException, DCF_E_POINTER);
DCF_THROWN_EXCEPTION(dcfTargetDoesNotExistException, dcfSequenceException, DCF_E_POINTER);
DCF_THROWN_EXCEPTION(dcfUnexpectedCallException, dcfSequenceException, DCF_E_ACCESSDENIED);
DCF_THROWN_EXCEPTION(dcfRunTimeException, dcfException, DCF_E_FAIL);
DCF_THROWN_EXCEPTION(dcfRangeException, dcfRunTimeException, DCF_E_INVALIDARG);
DCF_GROUP_EXCEPTION(dcfSystemException, dcfRunTimeException, DCF_E_FAIL);
DCF_GROUP_EXCEPTION(dcfResourceException, dcfSystemException, DCF_E_FAIL);
DCF_THROWN_EXCEPTION(dcfUnavailableResourceException, dcfResourceException, DCF_E_FAIL);
DCF_THROWN_EXCEPTION(dcfOutOfMemoryException, dcfResourceException, DCF_E_OUTOFMEMORY);

#undef DCF_GROUP_EXCEPTION
#undef DCF_THROWN_EXCEPTION

// Opens a new level stamped {line, file, message}; when all five levels are in use,
// stamps level 4 with {line, file, "!!! exception levels exceeded !!!"} instead. Prints
// nothing: used by a clean-up step that rethrows.
void dcfStampException(dcfException& e, int line, const char* file, const char* message);

// The boundary idiom: dcfStampException with "Exception Handled", then PrintHandled.
void dcfHandleException(dcfException& e, int line, const char* file);

// Reporting without throwing: builds an exception of class E with the message, runs the
// boundary idiom on it at {line, file} and drops it.
template <class E>
void dcfReportException(const char* message, int line, const char* file) {
    E e(message);
    dcfHandleException(e, line, file);
}

#define DCF_THROW(e) (e).Throw(__LINE__, DCF_FILE)
#define DCF_HANDLE(e) dcfHandleException((e), __LINE__, DCF_FILE)
#define DCF_STAMP(e, message) dcfStampException((e), __LINE__, DCF_FILE, (message))
#define DCF_REPORT(Class, message) dcfReportException<Class>((message), __LINE__, DCF_FILE)
