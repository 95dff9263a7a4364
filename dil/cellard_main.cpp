#include "cellard_main.h"

#include <cstdint>

extern "C" {
uint32_t __module_mask__ = 1023;
}

int cellard_main(int, char**) { return 0; }
