// Every operation of the TI adapter, one row each, in declaration order: the interface
// (TI_WLAN_AdapterAPI), the adapter's methods, the flat TI_<Name> functions and the
// operation table are all expanded from this list, so none of them can drift from the
// others.
//
// X(no, Name, flat, body, code, kind, data, size, refuse, refused, low_byte, (parameters), (arguments))
//   no        the operation's number: its place in the interface and its table row
//   flat      true when a flat TI_<Name> function exists
//   body      plain: the method runs from its table row; own: written by hand
//             (CTI_WLAN_AdapterAPI.cpp, CTI_WLAN_AdapterOps.cpp)
//   code ...  the table row (TI_OperationTable.h says what each column means)
//   the operation's parameter list, and its parameter names as they are passed on
#pragma once

// clang-format off
#define TI_DRIVER_OPERATIONS(X)                                                                                                                        \
    /*no   name                         flat   body   code      kind     data        size   refuse       refused, low byte; parameters, arguments */   \
    X(0,   GetApiVersion,               true,  own,   0,        None,    Special,    0,     Null,        -1, false, (uint32_t* version), (version))    \
    X(1,   GetBSSID,                    true,  plain, 0x222004, Get,     Fixed,      6,     NullOrEmpty, -1, false, (uint8_t* buffer), (buffer))       \
    X(2,   SetBSSID,                    true,  plain, 0x222008, Set,     Fixed,      6,     None,        0,  false, (const uint8_t* buffer), (buffer)) \
    X(3,   GetBSSIDList,                true,  own,   0x22200C, List,    Special,    40000, Null,        -1, false, (ti_bssid_list_t** list), (list))  \
    X(4,   GetFullBSSIDList,            true,  own,   0x22204C, List,    Special,    40000, Null,        -1, false, (ti_bssid_list_t** list), (list))  \
    X(5,   GetCurrentAddress,           true,  plain, 0x223838, Get,     Fixed,      6,     NullOrEmpty, -1, false, (uint8_t* buffer), (buffer))       \
    X(6,   Set_222C08,                  true,  plain, 0x222C08, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(7,   Get_222C04,                  true,  plain, 0x222C04, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(8,   Get_222C0C,                  true,  plain, 0x222C0C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(9,   Set_22280C,                  true,  plain, 0x22280C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(10,  Get_222808,                  true,  plain, 0x222808, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(11,  Get_222814,                  true,  plain, 0x222814, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(12,  Set_222408,                  true,  plain, 0x222408, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(13,  Get_222404,                  true,  plain, 0x222404, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(14,  SetBSSType,                  true,  plain, 0x222034, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(15,  GetBSSType,                  true,  plain, 0x222030, Get,     Fixed,      4,     NullOrEmpty, -1, false, (uint32_t* buffer), (buffer))      \
    X(16,  Set_22242C,                  true,  plain, 0x22242C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(17,  Get_222424,                  true,  plain, 0x222424, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(18,  Set_223040,                  true,  plain, 0x223040, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(19,  Set_223048,                  true,  plain, 0x223048, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(20,  SetPeriodicWakeupTimeout,    true,  plain, 0x22304C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(21,  SetListeninterval,           true,  plain, 0x223058, Set,     Fixed,      2,     None,        0,  false, (const uint8_t* buffer), (buffer)) \
    X(22,  GetListeninterval,           true,  plain, 0x22305C, Get,     Fixed,      2,     None,        0,  true,  (uint8_t* buffer), (buffer))       \
    X(23,  SetBeaconFiltering,          true,  plain, 0x223060, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(24,  GetBeaconFiltering,          true,  plain, 0x223064, Get,     Fixed,      1,     None,        0,  true,  (uint8_t* buffer), (buffer))       \
    X(25,  SetSleepOnNoUnicast,         true,  plain, 0x223068, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(26,  GetSleepOnNoUnicast,         true,  plain, 0x22306C, Get,     Fixed,      1,     None,        0,  true,  (uint8_t* buffer), (buffer))       \
    X(27,  Set_222410,                  true,  plain, 0x222410, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(28,  Get_22240C,                  true,  plain, 0x22240C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(29,  Set_222418,                  true,  plain, 0x222418, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(30,  Get_222414,                  true,  plain, 0x222414, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(31,  Set_222420,                  true,  plain, 0x222420, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(32,  Get_22241C,                  true,  plain, 0x22241C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(33,  SetSSID,                     true,  own,   0x222014, Set,     Special,    36,    Null,        -1, false, (const char* ssid), (ssid))        \
    X(34,  Get_222018,                  true,  plain, 0x222018, Get,     Fixed,      36,    NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(35,  GetSSID,                     true,  plain, 0x222010, Get,     Fixed,      36,    NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(36,  GetStatistics,               true,  plain, 0x223810, Get,     Fixed,      316,   NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(37,  GetTxStatistics,             true,  plain, 0x223878, Get,     Fixed,      464,   Null,        -1, false, (void* buffer), (buffer))          \
    X(38,  Set_222810,                  true,  plain, 0x222810, Set,     Sized,      0,     NullOrEmpty, -1, false, (const void* buffer, uint32_t size), (buffer, size)) \
    X(39,  Get_222804,                  true,  plain, 0x222804, Get,     Sized,      0,     NullOrEmpty, -1, false, (void* buffer, uint32_t size), (buffer, size)) \
    X(40,  GetDriverVersion,            true,  plain, 0x223844, Get,     Fixed,      28,    NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(41,  Set_22243C,                  true,  plain, 0x22243C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(42,  Get_222438,                  true,  plain, 0x222438, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(43,  Get_223864,                  true,  own,   0x223864, Get,     Special,    4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(44,  Set_222434,                  true,  plain, 0x222434, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(45,  Get_222430,                  true,  plain, 0x222430, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(46,  Set_223010,                  true,  plain, 0x223010, Set,     Value8,     1,     None,        0,  false, (uint32_t value), (value))         \
    X(47,  Get_22300C,                  true,  plain, 0x22300C, Get,     Fixed,      1,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(48,  GetTxPowerDbm,               true,  plain, 0x22303C, Get,     Fixed,      1,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(49,  Query_222024,                true,  own,   0x222024, Get,     Special,    0,     NullOrEmpty, -4, false, (uint32_t* buffer, uint32_t count), (buffer, count)) \
    X(50,  Set_22202C,                  true,  plain, 0x22202C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(51,  Get_222028,                  true,  plain, 0x222028, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(52,  Get_223014,                  true,  plain, 0x223014, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(53,  SetAntennaDiversityParams,   true,  plain, 0x223028, Set,     Fixed,      5,     None,        0,  false, (const void* buffer), (buffer))    \
    X(54,  SetCCAThresholdParams,       true,  own,   0x223050, Set,     Special,    4,     None,        0,  false, (ti_cca_threshold_t threshold), (threshold)) \
    X(55,  GetCCAThresholdParams,       true,  plain, 0x223054, Get,     Fixed,      4,     Null,        -1, false, (ti_cca_threshold_t* buffer), (buffer)) \
    X(56,  Get_222C30,                  true,  plain, 0x222C30, Get,     Fixed,      1,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(57,  Get_222C34,                  true,  plain, 0x222C34, Get,     Fixed,      1,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(58,  EnableDisable_802_11d,       true,  plain, 0x222C38, Set,     Value8,     1,     None,        0,  false, (uint32_t value), (value))         \
    X(59,  EnableDisable_802_11h,       true,  plain, 0x222C3C, Set,     Value8,     1,     None,        0,  false, (uint32_t value), (value))         \
    X(60,  Get_222C40,                  true,  plain, 0x222C40, Get,     Fixed,      1,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(61,  Get_222C44,                  true,  plain, 0x222C44, Get,     Fixed,      1,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(62,  Set_countryIeFor2_4_Ghz,     true,  own,   0x222C4C, Set,     Special,    101,   None,        0,  false, (ti_country_ie_t element), (element)) \
    X(63,  Get_222C48,                  true,  plain, 0x222C48, Get,     Fixed,      3,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(64,  Set_countryIeFor5_Ghz,       true,  own,   0x222C54, Set,     Special,    101,   None,        0,  false, (ti_country_ie_t element), (element)) \
    X(65,  Get_222C50,                  true,  plain, 0x222C50, Get,     Fixed,      3,     Null,        -1, false, (uint8_t* buffer), (buffer))       \
    X(66,  Set_minMaxDfsChannels,       true,  plain, 0x222C58, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(67,  Get_minMaxDfsChannels,       true,  plain, 0x222C5C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(68,  Start,                       true,  plain, 0x22381C, Set,     Const32,    1,     None,        0,  false, (), ())                            \
    X(69,  Stop,                        true,  plain, 0x22381C, Set,     Const32,    0,     None,        0,  false, (), ())                            \
    X(70,  Set_22384C,                  false, plain, 0x22384C, Set,     Const32,    0,     None,        0,  false, (), ())                            \
    X(71,  StartSM,                     true,  own,   0,        None,    Special,    0,     None,        0,  false, (), ())                            \
    X(72,  StopSM,                      true,  own,   0,        None,    Special,    0,     None,        0,  false, (), ())                            \
    X(73,  GetRSSI,                     true,  plain, 0x22302C, Get,     Fixed,      4,     None,        0,  false, (int32_t* buffer), (buffer))       \
    X(74,  Disassociate,                true,  plain, 0x22201C, Command, None,       0,     None,        0,  false, (), ())                            \
    X(75,  SetAuthenticationMode,       true,  plain, 0x222040, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(76,  GetAuthenticationMode,       true,  plain, 0x22203C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(77,  SetEAPType,                  true,  own,   0x223464, Set,     Special,    4,     None,        0,  false, (int32_t value), (value))          \
    X(78,  Set_2234BC,                  true,  plain, 0x2234BC, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(79,  Get_2234B8,                  true,  plain, 0x2234B8, Get,     Fixed,      4,     None,        0,  false, (uint32_t* buffer), (buffer))      \
    X(80,  SetEncryptionType,           true,  own,   0x223410, Set,     Special,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(81,  GetEncryptionType,           true,  own,   0x22340C, Get,     Special,    4,     NullOrEmpty, -4, false, (uint32_t* buffer), (buffer))      \
    X(82,  SetCredentials,              true,  own,   0x223468, Set,     Special,    0,     None,        0,  false, (const char* user_name, const char* password), (user_name, password)) \
    X(83,  SetPSK,                      true,  own,   0x223460, Set,     Special,    0,     None,        0,  false, (const char* pass_phrase), (pass_phrase)) \
    X(84,  SetKeyType,                  true,  plain, 0x223488, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(85,  Set_223470,                  false, own,   0x223470, Set,     Special,    24,    NullOrEmpty, -4, false, (const void* buffer, uint32_t value), (buffer, value)) \
    X(86,  SetCertificateParameters,    true,  own,   0x22349C, Set,     Special,    0,     None,        0,  false, (const char* cert_file, uint32_t flag, const char* key_file), (cert_file, flag, key_file)) \
    X(87,  AddWEPKey,                   true,  plain, 0x223404, Set,     Fixed,      44,    NullOrEmpty, -4, false, (const void* buffer), (buffer))    \
    X(88,  Set_223408,                  true,  plain, 0x223408, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(89,  AddKey,                      false, plain, 0x223434, Set,     LengthWord, 0,     NullOrEmpty, -1, false, (const void* buffer), (buffer))    \
    X(90,  RemoveKey,                   true,  plain, 0x223438, Set,     Fixed,      14,    NullOrEmpty, -1, false, (const void* buffer), (buffer))    \
    X(91,  Set_223448,                  true,  plain, 0x223448, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(92,  Get_22344C,                  true,  plain, 0x22344C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(93,  SetPMKIDMap,                 false, plain, 0x2234A4, Set,     LengthWord, 0,     NullOrEmpty, -1, false, (const void* buffer), (buffer))    \
    X(94,  GetAssociationInfo,          false, own,   0x222020, List,    Special,    10000, Null,        -1, false, (uint8_t** info), (info))          \
    X(95,  RegisterEvent,               true,  own,   0x22382C, SetGet,  Special,    24,    Null,        -1, false, (ipc_event_params_t* params), (params)) \
    X(96,  UnRegisterEvent,             true,  own,   0x223830, Set,     Special,    4,     Null,        -1, false, (ipc_event_params_t* params), (params)) \
    X(97,  Set_22385C,                  true,  plain, 0x22385C, Set,     Fixed,      1,     None,        0,  false, (const uint8_t* buffer), (buffer)) \
    X(98,  Query_223860,                true,  plain, 0x223860, SetGet,  Fixed,      119,   None,        0,  false, (void* buffer), (buffer))          \
    X(99,  GetPrimaryBSSIDInfo,         true,  plain, 0x223888, SetGet,  LengthWord, 0,     Null,        -1, false, (void* buffer), (buffer))          \
    X(100, Set_22387C,                  true,  plain, 0x22387C, Set,     Fixed,      12,    NullOrEmpty, -1, false, (const void* buffer), (buffer))    \
    X(101, Query_223880,                true,  plain, 0x223880, SetGet,  Fixed,      12,    None,        0,  false, (void* buffer), (buffer))          \
    X(102, Set_223884,                  true,  plain, 0x223884, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(103, StartScan,                   true,  plain, 0x224004, Set,     Fixed,      460,   None,        0,  false, (const void* buffer), (buffer))    \
    X(104, StopScan,                    true,  plain, 0x224008, Command, None,       0,     None,        0,  false, (), ())                            \
    X(105, SetScanPolicy,               true,  plain, 0x22400C, Set,     Sized16,    0,     None,        0,  false, (const void* buffer, uint32_t size), (buffer, size)) \
    X(106, Get_224010,                  true,  plain, 0x224010, Get,     Fixed,      2948,  None,        0,  false, (void* buffer), (buffer))          \
    X(107, Get_224014,                  true,  plain, 0x224014, Get,     Fixed,      2948,  None,        0,  false, (void* buffer), (buffer))          \
    X(108, Command_22440C,              true,  plain, 0x22440C, Command, None,       0,     None,        0,  false, (), ())                            \
    X(109, PollApPacketsFromAC,         true,  plain, 0x224448, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(110, SetQosParameters,            true,  plain, 0x224408, Set,     Fixed,      28,    NullOrEmpty, -1, false, (const void* buffer), (buffer))    \
    X(111, Query_22441C,                true,  plain, 0x22441C, SetGet,  Fixed,      24,    NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(112, Get_224420,                  true,  plain, 0x224420, Get,     Fixed,      8,     None,        0,  false, (void* buffer), (buffer))          \
    X(113, Set_224424,                  true,  plain, 0x224424, Set,     Fixed,      32,    None,        0,  false, (const void* buffer), (buffer))    \
    X(114, Query_224428,                true,  plain, 0x224428, SetGet,  Fixed,      32,    None,        0,  false, (void* buffer), (buffer))          \
    X(115, Set_22442C,                  true,  plain, 0x22442C, Set,     Fixed,      8,     None,        0,  false, (const void* buffer), (buffer))    \
    X(116, Query_224430,                true,  plain, 0x224430, SetGet,  Fixed,      12,    None,        0,  false, (void* buffer), (buffer))          \
    X(117, Set_224434,                  true,  plain, 0x224434, Set,     Fixed,      12,    None,        0,  false, (const void* buffer), (buffer))    \
    X(118, Set_224438,                  true,  plain, 0x224438, Set,     Fixed,      12,    None,        0,  false, (const void* buffer), (buffer))    \
    X(119, Query_22443C,                true,  plain, 0x22443C, SetGet,  Fixed,      12,    None,        0,  false, (void* buffer), (buffer))          \
    X(120, Query_224440,                true,  plain, 0x224440, SetGet,  Fixed,      12,    None,        0,  false, (void* buffer), (buffer))          \
    X(121, Get_22444C,                  true,  plain, 0x22444C, Get,     Fixed,      20,    None,        0,  false, (void* buffer), (buffer))          \
    X(122, Query_224444,                false, plain, 0x224444, SetGet,  Fixed,      20,    NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(123, ConfigTxClassifier,          true,  plain, 0x224410, Set,     Sized,      0,     NullOrEmpty, -1, false, (uint32_t size, const void* buffer), (size, buffer)) \
    X(124, RemoveClassifierEntry,       true,  plain, 0x224414, Set,     Fixed,      12,    Null,        -1, false, (const void* buffer), (buffer))    \
    X(125, Get_224418,                  true,  plain, 0x224418, Get,     Fixed,      8,     None,        0,  false, (void* buffer), (buffer))          \
    X(126, SetMode4x,                   true,  own,   0,        None,    Special,    0,     None,        0,  false, (uint32_t value), (value))         \
    X(127, Get_223840,                  true,  plain, 0x223840, Get,     Fixed,      4,     None,        0,  false, (uint32_t* buffer), (buffer))      \
    X(128, Set_223034,                  true,  plain, 0x223034, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(129, Get_223030,                  true,  plain, 0x223030, Get,     Fixed,      4,     None,        0,  false, (uint32_t* buffer), (buffer))      \
    X(130, SetEncryptionTypeRaw,        true,  plain, 0x223410, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(131, GetEncryptionTypeRaw,        true,  plain, 0x22340C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(132, Set_222048,                  true,  plain, 0x222048, Set,     Fixed,      32,    NullOrEmpty, -1, false, (const void* buffer), (buffer))    \
    X(133, Get_222044,                  true,  plain, 0x222044, Get,     Fixed,      32,    NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(134, Set_223418,                  true,  plain, 0x223418, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(135, Get_223414,                  true,  plain, 0x223414, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(136, Set_222824,                  false, plain, 0x222824, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(137, Get_222820,                  false, plain, 0x222820, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(138, Set_22281C,                  true,  plain, 0x22281C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(139, Get_222818,                  true,  plain, 0x222818, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(140, Get_223818,                  true,  plain, 0x223818, Get,     Fixed,      4,     NullOrEmpty, -1, false, (uint32_t* buffer), (buffer))      \
    X(141, Query_223820,                true,  own,   0x223820, SetGet,  Special,    12,    Null,        -1, false, (uint32_t value, uint32_t* result), (value, result)) \
    X(142, Set_223824,                  true,  own,   0x223824, Set,     Special,    12,    None,        0,  false, (uint32_t first, uint32_t second), (first, second)) \
    X(143, Command_223814,              true,  plain, 0x223814, Command, None,       0,     None,        0,  false, (), ())                            \
    X(144, ResetRequestSocket,          true,  own,   0,        None,    Special,    0,     None,        0,  false, (), ())                            \
    X(145, Get_223C0C,                  true,  plain, 0x223C0C, Get,     Sized,      0,     NullOrEmpty, -1, false, (void* buffer, uint32_t size), (buffer, size)) \
    X(146, Set_223C2C,                  true,  plain, 0x223C2C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(147, Get_223C30,                  true,  plain, 0x223C30, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(148, Set_223C34,                  true,  plain, 0x223C34, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(149, Get_223C38,                  true,  plain, 0x223C38, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(150, Set_223C04,                  true,  plain, 0x223C04, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(151, Get_223C04,                  true,  plain, 0x223C04, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(152, DisplayStats,                true,  plain, 0x223C20, Set,     Sized,      0,     NullOrEmpty, -1, false, (const void* buffer, uint32_t size), (buffer, size)) \
    X(153, Set_2234AC,                  true,  plain, 0x2234AC, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(154, Get_2234A8,                  false, plain, 0x2234A8, Get,     Fixed,      4,     NullOrEmpty, -1, false, (uint32_t* buffer), (buffer))      \
    X(155, Command_222C20,              true,  plain, 0x222C20, Command, None,       0,     None,        0,  false, (), ())                            \
    X(156, Get_222C1C,                  true,  plain, 0x222C1C, Get,     Fixed,      4,     Null,        -1, false, (uint32_t* buffer), (buffer))      \
    X(157, Get_222C18,                  true,  plain, 0x222C18, Get,     Fixed,      17,    NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(158, Get_22380C,                  true,  plain, 0x22380C, Get,     Fixed,      8,     NullOrEmpty, -1, false, (void* buffer), (buffer))          \
    X(159, SetPowerMode,                true,  plain, 0x223008, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(160, GetPowerMode,                true,  plain, 0x223004, Get,     Fixed,      4,     None,        0,  false, (uint32_t* buffer), (buffer))      \
    X(161, Command_22343C,              false, plain, 0x22343C, Command, None,       0,     None,        0,  false, (), ())                            \
    X(162, Command_223440,              false, plain, 0x223440, Command, None,       0,     None,        0,  false, (), ())                            \
    X(163, SendEAPOLPacket,             false, plain, 0x223444, Set,     Sized,      0,     NullOrEmpty, -1, false, (const void* buffer, uint32_t size), (buffer, size)) \
    X(164, Set_224804,                  true,  plain, 0x224804, Set,     Sized16,    0,     None,        0,  false, (const void* buffer, uint32_t size), (buffer, size)) \
    X(165, GetRoamStats,                true,  plain, 0x224808, Get,     Fixed,      60,    None,        0,  false, (void* buffer), (buffer))          \
    X(166, SetMulticastAddressFilter,   true,  plain, 0x22388C, Set,     Fixed,      12,    NullOrEmpty, -1, false, (const void* buffer), (buffer))    \
    X(167, YRT_ReportRogueAPs,          false, plain, 0x223478, Set,     Fixed,      6,     None,        0,  false, (const void* buffer), (buffer))    \
    X(168, YRT_RogueAPDetected,         false, plain, 0x223474, Set,     Fixed,      24,    None,        0,  false, (const void* buffer), (buffer))    \
    X(169, YRT_NotifyAuthSuccess,       false, plain, 0x2234A0, Set,     Fixed,      42,    None,        0,  false, (const void* buffer), (buffer))    \
    X(170, YRT_HVDPRequest,             false, own,   0x22347C, Set,     Special,    8,     Null,        -1, false, (const void* buffer), (buffer))    \
    X(171, YRT_HVDPResult,              false, plain, 0x223480, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(172, YRT_SetConfiguration,        true,  plain, 0x22348C, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(173, YRT_GetConfiguration,        true,  plain, 0x223490, Get,     Fixed,      4,     None,        0,  false, (uint32_t* buffer), (buffer))      \
    X(174, YRT_SetNetworkEAP,           true,  plain, 0x223494, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(175, YRT_GetNetworkEAP,           true,  plain, 0x223498, Get,     Fixed,      4,     None,        0,  false, (uint32_t* buffer), (buffer))      \
    X(176, SetMeasurementEnableDisable, true,  plain, 0x224A04, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(177, Set_224A08,                  true,  plain, 0x224A08, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))         \
    X(178, SetTSRSEnable,               true,  plain, 0x224C04, Set,     Value32,    4,     None,        0,  false, (uint32_t value), (value))
// clang-format on
