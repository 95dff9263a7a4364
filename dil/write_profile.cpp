#include "write_profile.h"

// Parsing the file's tagged profiles is still to come: until then the file is never
// read and start-up keeps the factory profiles.
int read_wlan_configuration(cellard_ctx_t*) { return -1; }
