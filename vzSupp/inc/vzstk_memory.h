// The toolkit allocator: strings and byte buffers that cross between host and toolkit in
// either direction (callback answers) are allocated and freed with it. Answers carry
// passwords and PACs, so every block keeps its size and is wiped before it is released.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A byte string handed across the toolkit interface.
typedef struct VZSTK_BUFFER {
    uint8_t* pData;
    uint32_t nLength;
} VZSTK_BUFFER;

// Each returns 0; 0x80004005 when the process has no memory left (the out pointer NULL).
// A size of 0 stores NULL.
uint32_t VZSTK_Alloc(uint32_t size, void** out);
// Wipes and frees a block of VZSTK_Alloc, VZSTK_AllocString or VZSTK_SetBuffer; NULL is
// ignored.
uint32_t VZSTK_Free(void* p);
// A copy of the text with its terminator; NULL gives a one-byte empty string.
uint32_t VZSTK_AllocString(const char* text, char** out);
// length bytes copied from data (zeros when data is NULL) into a new block, stored with the
// length in the record ({NULL, 0} for length 0). The record's earlier block is not freed.
uint32_t VZSTK_SetBuffer(VZSTK_BUFFER* buffer, const void* data, uint32_t length);
}

// Test seam: called with each block after it was wiped and before it is released.
void VZSTK_SetFreeHookForTest(void (*hook)(const void* block, size_t size));
