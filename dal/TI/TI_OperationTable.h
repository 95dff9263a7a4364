// The driver operation table: for each operation of TI_WLAN_AdapterAPI its TI command
// code, the direction of its request, how its arguments become the request's data, and
// what it refuses before any request. The plain operations are run from this table; the
// few that build their own payload take their code and sizes from their row.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TI_OpKind : uint8_t {
    None,     // no driver request
    Set,      // input only
    Get,      // output only
    SetGet,   // the caller's buffer is both input and output
    Command,  // neither input nor output
    List,     // the adapter allocates the answer buffer (list retrieval)
};

enum class TI_OpData : uint8_t {
    None,
    Value32,     // the integer argument as a 32-bit word in host byte order
    Value8,      // the integer argument's low byte
    Const32,     // a fixed 32-bit word: the row's size column holds the value
    Fixed,       // `size` bytes of the caller's buffer
    Sized,       // the caller's buffer with the caller's size
    Sized16,     // the caller's buffer with the low 16 bits of the caller's size
    LengthWord,  // the caller's record, as long as its first 32-bit word says
    Special,     // the operation builds its own payload
};

enum class TI_OpRefuse : uint8_t {
    None,         // arguments are passed on as they are
    Null,         // a null buffer
    NullOrEmpty,  // the buffer check: a null buffer or a size of 0
};

struct TI_Operation {
    uint16_t no;
    const char* name;  // the virtual operation; the flat function adds "TI_"
    bool flat;         // has a flat function
    uint32_t code;     // TI command code, 0 when no request is sent
    TI_OpKind kind;
    TI_OpData data;
    uint32_t size;  // Fixed: bytes; Const32: the value; List: initial buffer size
    TI_OpRefuse refuse;
    int refused;    // the result of a refusal
    bool low_byte;  // the result is reduced to its low byte (unsigned)
};

enum class TI_Op : uint16_t {
    GetApiVersion = 0,
    GetBSSID = 1,
    SetBSSID = 2,
    GetBSSIDList = 3,
    GetFullBSSIDList = 4,
    GetCurrentAddress = 5,
    Set_222C08 = 6,
    Get_222C04 = 7,
    Get_222C0C = 8,
    Set_22280C = 9,
    Get_222808 = 10,
    Get_222814 = 11,
    Set_222408 = 12,
    Get_222404 = 13,
    SetBSSType = 14,
    GetBSSType = 15,
    Set_22242C = 16,
    Get_222424 = 17,
    Set_223040 = 18,
    Set_223048 = 19,
    SetPeriodicWakeupTimeout = 20,
    SetListeninterval = 21,
    GetListeninterval = 22,
    SetBeaconFiltering = 23,
    GetBeaconFiltering = 24,
    SetSleepOnNoUnicast = 25,
    GetSleepOnNoUnicast = 26,
    Set_222410 = 27,
    Get_22240C = 28,
    Set_222418 = 29,
    Get_222414 = 30,
    Set_222420 = 31,
    Get_22241C = 32,
    SetSSID = 33,
    Get_222018 = 34,
    GetSSID = 35,
    GetStatistics = 36,
    GetTxStatistics = 37,
    Set_222810 = 38,
    Get_222804 = 39,
    GetDriverVersion = 40,
    Set_22243C = 41,
    Get_222438 = 42,
    Get_223864 = 43,
    Set_222434 = 44,
    Get_222430 = 45,
    Set_223010 = 46,
    Get_22300C = 47,
    GetTxPowerDbm = 48,
    Query_222024 = 49,
    Set_22202C = 50,
    Get_222028 = 51,
    Get_223014 = 52,
    SetAntennaDiversityParams = 53,
    SetCCAThresholdParams = 54,
    GetCCAThresholdParams = 55,
    Get_222C30 = 56,
    Get_222C34 = 57,
    EnableDisable_802_11d = 58,
    EnableDisable_802_11h = 59,
    Get_222C40 = 60,
    Get_222C44 = 61,
    Set_countryIeFor2_4_Ghz = 62,
    Get_222C48 = 63,
    Set_countryIeFor5_Ghz = 64,
    Get_222C50 = 65,
    Set_minMaxDfsChannels = 66,
    Get_minMaxDfsChannels = 67,
    Start = 68,
    Stop = 69,
    Set_22384C = 70,
    StartSM = 71,
    StopSM = 72,
    GetRSSI = 73,
    Disassociate = 74,
    SetAuthenticationMode = 75,
    GetAuthenticationMode = 76,
    SetEAPType = 77,
    Set_2234BC = 78,
    Get_2234B8 = 79,
    SetEncryptionType = 80,
    GetEncryptionType = 81,
    SetCredentials = 82,
    SetPSK = 83,
    SetKeyType = 84,
    Set_223470 = 85,
    SetCertificateParameters = 86,
    AddWEPKey = 87,
    Set_223408 = 88,
    AddKey = 89,
    RemoveKey = 90,
    Set_223448 = 91,
    Get_22344C = 92,
    SetPMKIDMap = 93,
    GetAssociationInfo = 94,
    RegisterEvent = 95,
    UnRegisterEvent = 96,
    Set_22385C = 97,
    Query_223860 = 98,
    GetPrimaryBSSIDInfo = 99,
    Set_22387C = 100,
    Query_223880 = 101,
    Set_223884 = 102,
    StartScan = 103,
    StopScan = 104,
    SetScanPolicy = 105,
    Get_224010 = 106,
    Get_224014 = 107,
    Command_22440C = 108,
    PollApPacketsFromAC = 109,
    SetQosParameters = 110,
    Query_22441C = 111,
    Get_224420 = 112,
    Set_224424 = 113,
    Query_224428 = 114,
    Set_22442C = 115,
    Query_224430 = 116,
    Set_224434 = 117,
    Set_224438 = 118,
    Query_22443C = 119,
    Query_224440 = 120,
    Get_22444C = 121,
    Query_224444 = 122,
    ConfigTxClassifier = 123,
    RemoveClassifierEntry = 124,
    Get_224418 = 125,
    SetMode4x = 126,
    Get_223840 = 127,
    Set_223034 = 128,
    Get_223030 = 129,
    SetEncryptionTypeRaw = 130,
    GetEncryptionTypeRaw = 131,
    Set_222048 = 132,
    Get_222044 = 133,
    Set_223418 = 134,
    Get_223414 = 135,
    Set_222824 = 136,
    Get_222820 = 137,
    Set_22281C = 138,
    Get_222818 = 139,
    Get_223818 = 140,
    Query_223820 = 141,
    Set_223824 = 142,
    Command_223814 = 143,
    ResetRequestSocket = 144,
    Get_223C0C = 145,
    Set_223C2C = 146,
    Get_223C30 = 147,
    Set_223C34 = 148,
    Get_223C38 = 149,
    Set_223C04 = 150,
    Get_223C04 = 151,
    DisplayStats = 152,
    Set_2234AC = 153,
    Get_2234A8 = 154,
    Command_222C20 = 155,
    Get_222C1C = 156,
    Get_222C18 = 157,
    Get_22380C = 158,
    SetPowerMode = 159,
    GetPowerMode = 160,
    Command_22343C = 161,
    Command_223440 = 162,
    SendEAPOLPacket = 163,
    Set_224804 = 164,
    GetRoamStats = 165,
    SetMulticastAddressFilter = 166,
    YRT_ReportRogueAPs = 167,
    YRT_RogueAPDetected = 168,
    YRT_NotifyAuthSuccess = 169,
    YRT_HVDPRequest = 170,
    YRT_HVDPResult = 171,
    YRT_SetConfiguration = 172,
    YRT_GetConfiguration = 173,
    YRT_SetNetworkEAP = 174,
    YRT_GetNetworkEAP = 175,
    SetMeasurementEnableDisable = 176,
    Set_224A08 = 177,
    SetTSRSEnable = 178,
};

inline constexpr size_t kTIOperationCount = 179;
extern const TI_Operation kTIOperations[kTIOperationCount];

inline const TI_Operation& TI_OperationRow(TI_Op op) { return kTIOperations[static_cast<size_t>(op)]; }

// The sixteen codes that supplicant mode forwards to the supplicant daemon.
inline constexpr uint32_t kTISupplicantCodes[16] = {
    0x222014, 0x222034, 0x222040, 0x223404, 0x223410, 0x223460, 0x223464, 0x223468,
    0x22346C, 0x223470, 0x223488, 0x22348C, 0x223494, 0x22349C, 0x2234AC, 0x2234C0,
};

inline constexpr bool TI_IsSupplicantCode(uint32_t code) {
    for (uint32_t c : kTISupplicantCodes)
        if (c == code) return true;
    return false;
}
