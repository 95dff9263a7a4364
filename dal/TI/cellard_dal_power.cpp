// Call-state policy, power and QoS operations of the driver abstraction layer. Not yet
// built over the wrappers: every one answers as an absent driver does.
#include "cellard_ctx.h"
#include "cellard_dal.h"

int CellardDAL_NewCallState(cellard_ctx_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_SetMulticastFilter(cellard_ctx_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_setup_power_mode(cellard_ctx_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_EnableMeasurements(cellard_ctx_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_DisableMeasurements(cellard_ctx_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_AddTxClassifier(cellard_ctx_t*, tx_classifier_entry_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_RemoveTxClassifier(cellard_ctx_t*, tx_classifier_entry_t*) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_UpdateQOS(cellard_ctx_t*, int) { return CELLARD_DAL_NO_ADAPTER; }
int CellardDAL_ForceRoam(cellard_ctx_t*, int) { return CELLARD_DAL_NO_ADAPTER; }
