#include "cellard_dal.h"

#include <stdlib.h>

#include "cellard_ctx.h"
#include "wlan_log.h"

namespace {

constexpr const char kInterface[] = "tiwlan0";

// Opening the adapter, the driver start, the supplicant channel and the registration of
// the ten driver events are still to come; until then no driver answers.
void* open_adapter(const char*) { return nullptr; }

}  // namespace

int CellardDAL_Init(cellard_ctx_t* ctx) {
    auto* dal = static_cast<cellard_dal_t*>(calloc(1, sizeof(cellard_dal_t)));
    if (dal == nullptr) return CELLARD_DAL_NO_MEMORY;
    pthread_cond_init(&dal->event_cond, nullptr);
    dal->adapter = open_adapter(kInterface);
    if (dal->adapter == nullptr) {
        WLAN_LOG(LOG_ERR, "Unable to open the adapter of %s", kInterface);
        pthread_cond_destroy(&dal->event_cond);
        free(dal);
        ctx->dal = nullptr;
        return CELLARD_DAL_NO_ADAPTER;
    }
    ctx->dal = dal;
    return 0;
}

void CellardDAL_Destroy(cellard_ctx_t* ctx) {
    cellard_dal_t* dal = ctx->dal;
    if (dal == nullptr) return;
    // Stopping the scan and unregistering the driver events come with the adapter.
    pthread_cond_destroy(&dal->event_cond);
    free(dal);
    ctx->dal = nullptr;
}

// Requesting the disassociation and waiting for its event come with the adapter; until
// then there is no association to leave and no driver that would ever confirm one.
int CellardDAL_DisassociateAndWait(cellard_ctx_t*) { return 0; }

void CellardDAL_WritePowerReport(cellard_ctx_t*, FILE*) {}
