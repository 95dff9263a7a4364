// The TI WLAN adapter object: one per network interface, shared through a registry keyed
// by interface name (or private to its owner). Every driver operation becomes one driver
// request, except in supplicant mode, where the sixteen codes that carry the network's
// identity and security settings go to the supplicant daemon as configuration datagrams.
#pragma once

#include <cstdint>
#include <memory>

#include "TI_IPC_Api.h"
#include "TI_IPC_Supplicant.h"
#include "TI_OAL.h"
#include "TI_OperationTable.h"
#include "TI_WLAN_AdapterAPI.h"

// The adapter's configuration store: it holds nothing; TI_SetSSID requires it and the
// "Mode4x" question is put to it, which it always answers with 1.
class TI_ConfigurationStore {
  public:
    int Query(const char* key, uint32_t value);
};

class CTI_WLAN_AdapterAPI : public TI_WLAN_AdapterAPI {
  public:
    // The shared adapter of `name` (counted), or with `private_instance` a new adapter
    // that is not registered. Null for a null name.
    static CTI_WLAN_AdapterAPI* GetAdapter(const char* name, bool private_instance);
    // Drops one reference of a shared adapter (destroying it with the last one), or
    // destroys a private one. 0, or -1 when the adapter was not registered (it is
    // destroyed all the same). The object must not be used afterwards.
    int ReleaseAdapter(bool private_instance);

    // The dispatcher: in supplicant mode the sixteen supplicant codes go to the supplicant
    // channel (input only), everything else to the driver.
    int SendRequest(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                    uint32_t* bytes_returned);
    bool IsValidBuffer(const void* buffer, uint32_t size);
    // Fetches a driver list into a buffer the adapter allocates (the caller frees it with
    // free); a list longer than the buffer is fetched again into a larger one.
    int RetrieveList(uint32_t code, uint8_t** buffer, uint32_t* size, uint32_t initial_size);
    // As the operations of the same name, also giving the number of bytes the driver
    // answered: a reader of the record walks no further than that.
    int GetBSSIDList(ti_bssid_list_t** list, uint32_t* answered);
    int GetAssociationInfo(uint8_t** info, uint32_t* answered);
    // Sends the 4-byte value followed by *size bytes of data with code 0x223808.
    int Set_223808(uint32_t value, const void* data, uint32_t* size);

    bool InSupplicantMode() const { return supplicant_mode_ != 0; }
    const char* InterfaceName() const { return name_.get(); }
    TI_IPC_Supplicant* SupplicantChannel() const { return supplicant_.get(); }

    ~CTI_WLAN_AdapterAPI() override;

    // The operations, one per row of TI_OperationList.h.
#define TI_OVERRIDE_OPERATION(no, name, flat, body, code, kind, data, size, refuse, refused, low_byte, \
                              params, args)                                                            \
    int name params override;
    TI_DRIVER_OPERATIONS(TI_OVERRIDE_OPERATION)
#undef TI_OVERRIDE_OPERATION

  private:
    explicit CTI_WLAN_AdapterAPI(const char* name);

    // The arguments of a plain operation, as its table row reads them.
    struct OpArgs {
        uint32_t value = 0;
        const void* in = nullptr;
        void* out = nullptr;
        uint32_t size = 0;
    };
    int Run(TI_Op op, OpArgs args);
    // A plain operation: its arguments as its row reads them (defined beside the plain
    // operations; the compiler checks that the signature fits the row).
    template <TI_Op op, typename... Args>
    int RunPlain(Args... args);
    int SendSet(TI_Op op, const void* data, uint32_t size);
    int SendText(uint32_t code, const char* text);
    // With cut_at_limit, a list longer than the largest request is asked for with the
    // largest one and handed out as far as that holds: its whole entries, zeroes after
    // them, the driver's count (the caller keeps the entries that lie in the buffer).
    int RetrieveList(uint32_t code, uint8_t** buffer, uint32_t* size, uint32_t initial_size,
                     uint32_t* answered, bool cut_at_limit = false);

    // Fields in construction order.
    TI_OAL* oal_;
    std::unique_ptr<TI_ConfigurationStore> store_;
    ipc_interface_t request_;
    int supplicant_mode_ = 0;
    std::unique_ptr<TI_IPC_Supplicant> supplicant_;
    std::unique_ptr<char[]> name_;
};
