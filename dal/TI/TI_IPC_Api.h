// Driver request and event transport: every adapter operation becomes one driver request
// (IPC_DeviceIoControl), and the driver's asynchronous events arrive on the event thread,
// which hands each one to the callback this process registered for it.
#pragma once

#include <cstdint>

#include "TI_IPC_Transport.h"
#include "TI_SimWire.h"

struct ipc_event_message_t;

// A driver-event callback; runs on the event thread and does its own locking. `length`
// is the length of the message as the driver sent it.
typedef int (*ipc_event_callback_t)(const ipc_event_message_t* event, int length);

// One event registration as this process keeps it. The driver sees the 24-byte wire
// form (ipc_event_record_t); the user parameter and the callback never leave the
// process, and a received event is matched to its registration by handle and type.
struct ipc_event_params_t {
    uint32_t event_type;     // the driver's event number
    uint32_t event_handle;   // assigned by the driver at registration
    int32_t process_id;      // filled in by registration
    uint32_t delivery_type;  // always 0, filled in by registration
    void* event_user_param;  // opaque to the adapter (cellard puts its context record here)
    ipc_event_callback_t event_callback;
    // Bytes of event data the callback reads; an event carrying fewer is dropped.
    uint32_t event_min_data;
};

// What a callback receives.
struct ipc_event_message_t {
    ipc_event_params_t params;  // the registration the event belongs to
    uint32_t data_len;          // bytes of event data at `data` (never more than arrived)
    const uint8_t* data;        // the event data (bytes 28 on of the driver's message)
};

// The registration record on the wire: the first 24 bytes of every event message.
using ipc_event_record_t = tisim::event_record_t;
inline constexpr int kIpcEventRecordSize = 24;
inline constexpr int kIpcEventDataOffset = 28;

inline constexpr uint32_t kIpcCodeRegisterEvent = tisim::kCodeRegisterEvent;
inline constexpr uint32_t kIpcCodeUnregisterEvent = tisim::kCodeUnregisterEvent;
// Event type that is never registered with the driver.
inline constexpr uint32_t kIpcEventTypeLocalOnly = 10;

// Results of the request path.
inline constexpr int kIpcNoSocket = -22;
inline constexpr int kIpcTooLarge = -12;
inline constexpr int kIpcNoInterface = -2;
inline constexpr uint32_t kIpcMaxSetGet = 0xFFFE;

// One driver request. 0 on success, -22 without a request socket, -12 when a set-get
// request is too large or its buffer cannot be had, else the driver's result.
// `bytes_returned`, when given, receives on success the answered length (for a request
// without output: the input length).
int IPC_DeviceIoControl(const char* name, uint32_t code, const void* in, uint32_t in_size, void* out,
                        uint32_t out_size, uint32_t* bytes_returned);

// The request interface of one adapter: the interface name its requests go to.
class ipc_interface_t {
  public:
    ipc_interface_t();  // starts the event machinery of the process (ipc_Init)
    ipc_interface_t(const ipc_interface_t&) = delete;
    ipc_interface_t& operator=(const ipc_interface_t&) = delete;

    // Opens the process's request socket and remembers a non-empty name; the name, or
    // null when the socket cannot be opened or the name is empty.
    const char* Open(const char* name);
    // Closes the process's request socket and forgets the name.
    void Close();
    // Each returns -2 and sends nothing while no name is remembered.
    int Request(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                uint32_t* bytes_returned);
    int RegisterEvent(ipc_event_params_t* params);
    int UnRegisterEvent(ipc_event_params_t* params);

    const char* name() const { return name_; }

  private:
    const char* name_ = nullptr;
};

// Registers one event with the driver and enters it in the process's registration
// table. Type 10 is answered with 0 and never sent.
int ipc_RegisterEvent(const char* name, ipc_event_params_t* params);
// Removes the registration (request 0x223830 with the handle); the request's result.
int ipc_UnRegisterEvent(const char* name, ipc_event_params_t* params);

// Once per process: opens the event channel and starts the event thread. The first call
// returns the result of ipc_CreateInterface, later ones 0 (a failure is not retried).
int ipc_Init();
int ipc_CreateInterface();
// Saves the process id and opens the driver-event socket; its descriptor or -1.
int rtnl_open();
// The process id that registrations carry.
int32_t ipc_ProcessId();

// Told on the event thread when the driver-event channel ended (up 0: the driver went
// away, every registration with it) and when it was opened again (up 1: a driver is back
// and knows none of the earlier registrations). One hook per process; null removes it.
using ipc_channel_hook_t = void (*)(int up, void* user);
void ipc_SetChannelHook(ipc_channel_hook_t hook, void* user);

// Hands one received event message to the callback registered for it.
void _ipc_EventHandler(const uint8_t* message, int length);

// Ends the event thread's deliveries for good: once this returns, no callback (driver
// event, configuration message, channel hook) is running, one under way having finished,
// and none starts again; the thread waits without end. For a process about to end, before its static objects
// go that the callbacks reach; never called from a callback.
void ipc_StopEvents();
