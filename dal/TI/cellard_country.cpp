#include "cellard_country.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "wlan_log.h"
#include "wlan_platform.h"

namespace {

// One character at a time with one character of push-back, from a file or a buffer.
// get() returns EOF at the end (or on a read error) and keeps returning it.
class CharSource {
  public:
    virtual ~CharSource() = default;
    virtual int get() = 0;
    virtual void unget(int c) = 0;
    int peek() {
        int c = get();
        unget(c);
        return c;
    }
};

class FileSource : public CharSource {
  public:
    explicit FileSource(FILE* f) : f_(f) {}
    int get() override { return getc(f_); }
    void unget(int c) override {
        if (c != EOF) ungetc(c, f_);
    }

  private:
    FILE* f_;
};

class BufferSource : public CharSource {
  public:
    BufferSource(const char* p, size_t n) : p_(p), n_(n) {}
    int get() override { return pos_ < n_ ? static_cast<unsigned char>(p_[pos_++]) : EOF; }
    void unget(int c) override {
        if (c != EOF && pos_ > 0) --pos_;
    }

  private:
    const char* p_;
    size_t n_;
    size_t pos_ = 0;
};

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(int c) { return c != EOF && isspace(static_cast<unsigned char>(c)); }

void skip_space(CharSource& in) {
    int c;
    while (is_space(c = in.get())) {
    }
    in.unget(c);
}

// Up to and including the newline, or to the end of the file.
void skip_comment(CharSource& in) {
    int c;
    while ((c = in.get()) != EOF && c != '\n') {
    }
}

// "Each colon is optional": anything else is left for the next field.
void optional_colon(CharSource& in) {
    int c = in.get();
    if (c != ':') in.unget(c);
}

// Hexadecimal digits while they last; the first other character is put back. Only the
// low 8 bits are kept, so the unsigned wrap of a long run of digits does not matter.
uint8_t read_hex(CharSource& in) {
    unsigned value = 0;
    int c, d;
    while ((d = hex_digit(c = in.get())) >= 0) value = value * 16 + static_cast<unsigned>(d);
    in.unget(c);
    return static_cast<uint8_t>(value);
}

// One entry; false when the file ends inside its three code characters (nothing to keep).
bool read_entry(CharSource& in, country_entry_t& e) {
    for (int i = 0; i < 3; ++i) {
        int c = in.get();
        if (c == EOF) return false;
        e.code[i] = static_cast<char>(c);
    }
    e.code[3] = '\0';
    optional_colon(in);
    e.reg24 = read_hex(in);
    optional_colon(in);
    e.reg5 = read_hex(in);
    optional_colon(in);
    e.dot11h = read_hex(in);
    return true;
}

void parse(CharSource& in, country_table_t& table) {
    table.count = 0;
    for (;;) {
        int c = in.peek();
        if (c == EOF) return;
        if (c == '\n') in.get();
        skip_space(in);
        c = in.peek();
        if (c == EOF) return;
        if (c == '#') {
            skip_comment(in);
            continue;
        }
        // A full table still reads its further entries, into a scratch row that is dropped.
        country_entry_t scratch{};
        country_entry_t& e = table.count < MAX_COUNTRY_ENTRIES ? table.entries[table.count] : scratch;
        if (!read_entry(in, e)) return;
        skip_space(in);
        if (in.peek() == '#') skip_comment(in);
        if (&e != &scratch) ++table.count;
    }
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Compares at most n characters, stopping at a NUL in either string.
bool same_code(const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0; }

}  // namespace

int parse_country_table_file(country_table_t* table, const char* path) {
    bool not_regular = false;
    std::unique_ptr<FILE, FileCloser> f(wlan_fopen_regular(path, &not_regular));
    if (!f) {
        if (not_regular)
            WLAN_LOG(LOG_ERR, "Country table file %s is not a regular file, not read", path);
        else
            WLAN_LOG(LOG_ERR, "Unable to open country table file %s", path);
        return -1;
    }
    FileSource in(f.get());
    parse(in, *table);
    return 0;
}

int parse_country_table_buffer(country_table_t* table, const char* data, size_t len) {
    BufferSource in(data, data ? len : 0);
    parse(in, *table);
    return 0;
}

int lookup_country(const country_table_t* table, const char* country, int* reg24, int* reg5, int* dot11h) {
    if (!table || !country) return -1;
    for (size_t width : {size_t{3}, size_t{2}}) {
        for (size_t i = 0; i < table->count; ++i) {
            const country_entry_t& e = table->entries[i];
            if (!same_code(e.code, country, width)) continue;
            if (reg24) *reg24 = e.reg24;
            if (reg5) *reg5 = e.reg5;
            if (dot11h) *dot11h = e.dot11h;
            return 0;
        }
    }
    return -1;
}
