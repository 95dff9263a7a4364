// Regulatory set-up, scans and the private driver commands of the driver abstraction
// layer. Not yet built over the wrappers: until then each answers as stated below.
#include "cellard_ctx.h"
#include "cellard_dal.h"

int CellardDAL_send_driver_syslog_level(cellard_ctx_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_SendOurIPAddressToDriver(cellard_ctx_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_UndoThatRegulatoryDomainAndRadarStuff(cellard_ctx_t*) { return 0; }

// Without the final scan, the AP chosen from a scan result is taken as seen.
int scan_bssid(cellard_ctx_t* ctx, const bss_entry_t*) {
    return ctx->dal != nullptr ? 0 : CELLARD_DAL_NO_ADAPTER;
}
