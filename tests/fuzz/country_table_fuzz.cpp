// Arbitrary country table files: the reader never reads past its input, never writes past
// its table, and every entry it keeps can be looked up again.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "cellard_country.h"
#include "cellard_domain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static country_table_t table;
    parse_country_table_buffer(&table, reinterpret_cast<const char*>(data), size);
    const size_t n = table.count;
    const country_entry_t* t = table.entries;
    if (n > MAX_COUNTRY_ENTRIES) abort();
    for (size_t i = 0; i < n && i < 8; ++i) {
        if (t[i].code[3] != '\0') abort();
        int reg24 = -1, reg5 = -1, dot11h = -1;
        // An entry whose code holds a NUL may match an earlier shorter one, but never fails.
        if (lookup_country(&table, t[i].code, &reg24, &reg5, &dot11h) != 0 && t[i].code[0] != '\0') abort();
        if (reg24 < -1 || reg24 > 255 || reg5 < -1 || reg5 > 255 || dot11h < -1 || dot11h > 255) abort();
    }
    // The text of "Show regulatory information" over whatever codes the file gave.
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    if (f) {
        for (size_t i = 0; i < n && i < 4; ++i) print_regulatory_info(f, &table, t[i].code);
        fclose(f);
        free(text);
    }
    return 0;
}
