/* The client calls of the connection manager's protocol (wlanAPI_*).
 *
 * A process first calls wlanAPI_init with its name; the library then keeps one command
 * channel to "/tmp/wlan_ipc_cmd" and, once the process subscribes, one event channel to
 * "/tmp/wlan_ipc_event" (both under WLAN_ROOT when it is set), each a reconnecting fd_ipc
 * channel. Every command is one request and one reply exchanged under the library's
 * request mutex, so any thread of the process may call. Events are read either by the
 * thread wlanAPI_StartEventThread starts or by the caller polling wlanAPI_DispatchEvents,
 * and are handed to the per-type callbacks on the reading thread.
 *
 * Results: 0 success; 1-16 the protocol's result codes (WlanResultCodeString), 9 when no
 * reply arrived (the daemon went away or did not answer in time); a positive errno value
 * when a socket call failed; a driver-adapter result passed on by the daemon; -2 when the
 * text file of wlanAPI_Show or wlanAPI_ShowRegulatory cannot be opened; -1 when the daemon
 * failed to create it.
 *
 * Plain C11 and C++. */
#ifndef WLAN_APPLIB_H
#define WLAN_APPLIB_H

#include <stdint.h>
#include <time.h>

#include "wlan_ipc.h"
#include "wlan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One callback per event type, in type order; a null pointer: the type is not wanted. The
 * pointers a callback gets point into the event being dispatched and are valid only during
 * the call. */
typedef struct wlan_event_callbacks_t {
    void (*profile_selected)(int profile, wlan_auth_status_t* status);                   /* 0 */
    void (*signal_strength)(int bars, int colour);                                       /* 1 */
    void (*state_changed)(int state);                                                    /* 2 */
    void (*call_admission)(uint8_t admitted);                                            /* 3 */
    void (*connection_fail)(wlan_ap_info_t* ap, int reason, int profile, int excessive); /* 4 */
    void (*roam)(wlan_ap_info_t* ap);                                                    /* 5 */
    void (*dpm_request)(int value);                                                      /* 6 */
} wlan_event_callbacks_t;

/* How long a request waits for its reply, and an event for its remaining bytes, unless
 * wlanAPI_SetResponseTimeout says otherwise. */
#define WLAN_API_RESPONSE_TIMEOUT_MS 10000

/* ---- set-up and events ---- */

/* Copies at most 63 characters of name, sets up the command channel and connects it, which
 * sends "Initialize IPC": 0, the errno of the connection, or the Initialize result. */
VEXA_API int wlanAPI_init(const char* name);

/* Stops the event thread, closes the command channel and then the event channel, and
 * leaves both uninitialised: nothing reconnects until wlanAPI_init and
 * wlanAPI_SubscribeEvents set them up again. 0. */
VEXA_API int wlanAPI_deinit(void);

/* The client's debug selector (0 until set); a channel takes the value current when it is
 * set up. */
VEXA_API void wlanAPI_SetModuleMask(uint32_t mask);

/* The reply time-out in milliseconds (WLAN_API_RESPONSE_TIMEOUT_MS at start; values below
 * 1 are taken as 1). Returns the previous value. */
VEXA_API int wlanAPI_SetResponseTimeout(int milliseconds);

/* Stores the callbacks and the mask they make, sets up and connects the event channel,
 * which sends the subscription (nothing when no callback is set). *eventFd (when not
 * null) receives the event socket's descriptor, -1 after a failed connect. 0, the
 * connection's errno, or the result of writing the subscription. A second call replaces
 * the callbacks and subscribes again on the open channel. */
VEXA_API int wlanAPI_SubscribeEvents(const wlan_event_callbacks_t* callbacks, int* eventFd);

/* 3 ("Event Socket Closed") when the event channel is not open; 0 when the thread already
 * runs; otherwise starts the event thread, which dispatches events until wlanAPI_deinit,
 * and returns the thread creation's result. */
VEXA_API int wlanAPI_StartEventThread(void);

/* Reads one event (blocking), runs its callback and stores the event descriptor in
 * *eventFd: 0, the channel's errno, or 2 ("Not yet subscribed to events"). */
VEXA_API int wlanAPI_DispatchEvents(int* eventFd);

/* ---- commands ---- */

VEXA_API int wlanAPI_global_wlan_disable(int value);
/* Copies the reply's 1184 bytes into *out in every case (meaningful only when 0). */
VEXA_API int wlanAPI_get_profile(wlan_profile_t* out, int number);
VEXA_API int wlanAPI_update_profile(const wlan_profile_t* profile);
VEXA_API int wlanAPI_set_regulatory_domain(int domain24, int domain5);
VEXA_API int wlanAPI_get_wlan_statistics(wlan_statistics_t* out);
VEXA_API int wlanAPI_set_syslog_level(int level, int driverLevel);
/* Attaches the site-survey table first. */
VEXA_API int wlanAPI_SS_Start(void);
VEXA_API int wlanAPI_SS_Stop(void);
VEXA_API int wlanAPI_set_user_interface(int active);
VEXA_API int wlanAPI_get_macAddr(uint8_t mac[WLAN_MAC_LEN]);
VEXA_API int wlanAPI_get_version(uint8_t version[8]);
VEXA_API int wlanAPI_get_tx_power(float* out);
/* Print the daemon's text file to standard output and remove it. */
VEXA_API int wlanAPI_Show(int sections);
VEXA_API int wlanAPI_ShowRegulatory(const char country[3]);
/* The daemon stops without a reply: the errno of the failed reconnection, 0 when a
 * daemon already answers again, 9 when the daemon did not stop. */
VEXA_API int wlanAPI_Crash(void);
VEXA_API int wlanAPI_update_call_status_callActive(int status);
VEXA_API int wlanAPI_update_call_status_vad(int status);
VEXA_API int wlanAPI_update_call_status_rtpIn(int status);
VEXA_API int wlanAPI_update_call_status_rtpOut(int status);
VEXA_API int wlanAPI_update_call_status_rx_multicast(int status);
VEXA_API int wlanAPI_update_call_status_tx_multicast(int status);
VEXA_API int wlanAPI_set_bandwidth_params(int slot, const wlan_bandwidth_params_t* params);
/* Bandwidth slot 16: voice, fixed size, both directions, 20 ms service interval. */
VEXA_API int wlanAPI_update_call_bandwidth(int msduSize, int dataRate);
VEXA_API int wlanAPI_add_multicast_address_filter(const uint8_t mac[WLAN_MAC_LEN]);
VEXA_API int wlanAPI_remove_multicast_address_filter(const uint8_t mac[WLAN_MAC_LEN]);
/* Addresses in network byte order. */
VEXA_API int wlanAPI2_add_tx_classifier(uint32_t ipAddress, uint16_t port, uint8_t protocol, int userPriority,
                                        int classifierId);
/* Protocol 6 (TCP) for user priority 4, 17 (UDP) otherwise. */
VEXA_API int wlanAPI_add_tx_classifier(uint32_t ipAddress, uint16_t port, int userPriority, int classifierId);
VEXA_API int wlanAPI_remove_tx_classifier(int classifierId);
VEXA_API int wlanAPI_add_rx_classifier(uint32_t ourAddress, uint32_t theirAddress, uint16_t ourPort,
                                       uint16_t theirPort, uint8_t protocol, int userPriority,
                                       int classifierId);
VEXA_API int wlanAPI_remove_rx_classifier(int classifierId);
/* Active until the given absolute CLOCK_REALTIME time. */
VEXA_API int wlanAPI_make_wlan_active_nsec(const struct timespec* until);
VEXA_API int wlanAPI_set_wlan_power_mode(int mode);
VEXA_API int wlanAPI_make_wlan_active(void);     /* power mode 6 */
VEXA_API int wlanAPI_make_wlan_not_active(void); /* power mode 0 */
VEXA_API int wlanAPI_set_psm(int mode);
VEXA_API int wlanAPI_set_ipv4address(uint32_t address);
VEXA_API int wlanAPI_get_currentAP(wlan_ap_info_t* out);
VEXA_API int wlanAPI_roamkick(int value);
VEXA_API int wlanAPI_Reconnect(void);

#ifdef __cplusplus
}
#endif

#endif /* WLAN_APPLIB_H */
