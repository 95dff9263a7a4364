// The method factory's table: EAP type -> method client. A method unit adds its row here.
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"

// No method client exists yet: every type gives NULL.
const tessaryEapMethodRow* tessaryEapMethodRows(uint32_t* count) {
    *count = 0;
    return nullptr;
}
