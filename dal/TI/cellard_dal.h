// The daemon's only way to the WLAN driver: the record that ties the context record to
// the adapter of tiwlan0, its start and stop, the scan thread's wait for a driver event
// and the driver-event callbacks. For now only start, stop and the power report exist;
// the adapter itself, the wait and the callbacks are still to come.
#pragma once

#include <pthread.h>
#include <stdio.h>

struct cellard_ctx_t;

// DAL event kinds: what the scan thread can wait for.
enum cellard_dal_event {
    DAL_EVENT_NONE = 0,
    DAL_EVENT_SCAN_COMPLETE = 1,
    DAL_EVENT_CONNECT = 2,
    DAL_EVENT_DISASSOCIATION_COMPLETE = 3,
    DAL_EVENT_TIMEOUT = 4,
};

struct cellard_dal_t {
    void* adapter;              // the adapter of "tiwlan0"
    int awaited_event;          // cellard_dal_event; DAL_EVENT_NONE when nobody waits
    pthread_cond_t event_cond;  // waited on together with ctx_mutex
    int scan_failures;          // consecutive failed scan-result reads while out of range
};

// Results of CellardDAL_Init.
constexpr int CELLARD_DAL_NO_MEMORY = -1;
constexpr int CELLARD_DAL_NO_ADAPTER = -2;

// 0 with ctx->dal set; -1 when the record cannot be allocated, -2 when the adapter of
// tiwlan0 cannot be opened; in both cases ctx->dal stays empty. Called with ctx_mutex held.
int CellardDAL_Init(cellard_ctx_t* ctx);

// Frees the record and empties ctx->dal; nothing when there is none.
void CellardDAL_Destroy(cellard_ctx_t* ctx);

// Disassociates and waits until the driver confirms it. Without an adapter there is
// nothing to leave and nothing would ever confirm: returns at once. Returns 0.
int CellardDAL_DisassociateAndWait(cellard_ctx_t* ctx);

// Writes the power measurements into an open report file: nothing in this system.
void CellardDAL_WritePowerReport(cellard_ctx_t* ctx, FILE* file);
