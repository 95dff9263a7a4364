// The supplicant thread: it owns the toolkit link and drives the radio through the
// service's own adapter instance. It takes the records the configuration manager hands
// over, follows the driver's association events through the association state machine
// (StMach), feeds the link the frames and indications of the ring and runs the link's
// processing when the link asks. Every toolkit call, and so every toolkit callback, is made
// on this thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "keysmith_driver.h"
#include "keysmith_handover.h"
#include "vzstk_records.h"

class CTI_WLAN_AdapterAPI;
class TISMgrSupplicant;

// Association states; 2 and values above 5 behave as STATE_NONE.
enum : int32_t {
    STATE_NONE = 0,
    STATE_UNBOUND = 1,
    STATE_DISASSOCIATING = 3,
    STATE_WAIT_ASSOCIATED = 4,
    STATE_ASSOCIATED = 5,
};

inline constexpr uint32_t kRoamingResumptionLifetime = 3600;

// The supplicant thread's own state. Only that thread reads and writes it, except the
// adapter, which the event thread reads for its driver settings.
struct SuppThreadState {
    int32_t g_nState = STATE_NONE;
    bool g_bPortUp = false;
    bool g_bEventRoaming = false;
    bool g_bReassociated = false;
    bool g_bNewNetworkInfo = false;
    // The record in force and the link's view of it (its pointers borrow from the record
    // and from the IE buffers).
    std::unique_ptr<SuppNetworkRecord> g_pNetworkInfo;
    VZSTK_NETWORK_INFO network_info{};
    uint8_t g_aOwnMAC[6] = {};
    SuppCurrentBss current{};  // g_aBSSID and g_CurrentSSID
    SuppAssociationIEs ies;

    std::atomic<CTI_WLAN_AdapterAPI*> adapter{nullptr};
    VZSTK_HANDLE context = nullptr;
    VZSTK_HANDLE link = nullptr;
};

// The link's view of a record: settings, pass phrase and SSID from the record, station
// address, BSSID and elements as given. The pointers borrow from their sources.
void FillNetworkInfo(VZSTK_NETWORK_INFO& info, const SuppNetworkRecord& record, const uint8_t* own_mac,
                     const uint8_t* bssid, const SuppAssociationIEs& ies);

// One step of the association state machine (it may pass through several states).
void StMach(SuppThreadState& state, SuppHandOver& handover);

// The process's supplicant-thread state.
SuppThreadState& SupplicantState();

// 1 when the thread was started, 0 when the toolkit could not be initialised.
int SUPP_Initialize(const char* interface_name);
// Stops the thread (it disassociates on its way out) and releases the toolkit.
void SUPP_Terminate();
// Under the hand-over lock: drops the held identity and holds this one (or none) with a
// reference of its own.
void SUPP_SetIdentity(VZSTK_HANDLE identity);
// Hands over no record, holding the state-machine lock around it, and wakes the thread.
void StopVuskServices();
// Back to STATE_NONE with driver state 0, the port down and no pending driver event.
void ResetStateMachine();

// The supplicant side the configuration manager works with (installed by the program).
TISMgrSupplicant& ServiceSupplicant();

// Test seams: the link the thread creates (null: the synchronous link) and the toolkit's
// initialisation (null: VZSTK_Initialize).
using SuppLinkFactory = uint32_t (*)(VZSTK_HANDLE context, VZSTK_HANDLE* link);
void SuppSetLinkFactoryForTest(SuppLinkFactory factory);
using SuppToolkitInitialize = uint32_t (*)();
void SuppSetToolkitInitializeForTest(SuppToolkitInitialize initialize);
// Whether a thread was started and SUPP_Terminate has not yet finished.
bool SuppThreadRunning();
