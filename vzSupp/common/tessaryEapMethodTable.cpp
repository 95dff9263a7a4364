// The method factory's table: EAP type -> method client. A method unit adds its row here;
// types without a row give NULL.
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"
#include "tessaryEapClientFast.h"
#include "tessaryEapClientGenericTokenCard.h"
#include "tessaryEapClientMD5Challenge.h"
#include "tessaryEapClientMsChapV2.h"
#include "tessaryEapClientPeap.h"
#include "tessaryEapClientQuib.h"
#include "tessaryEapClientSimAka.h"
#include "tessaryEapClientTls.h"
#include "tessaryEapClientTtls.h"

namespace {

tessaryEapClient* CreateMd5(tessaryClientInfo& info, bool) { return new tessaryEapClientMD5Challenge(&info); }
tessaryEapClient* CreateGtc(tessaryClientInfo& info, bool flag) {
    return new tessaryEapClientGenericTokenCard(&info, flag);
}
tessaryEapClient* CreateSim(tessaryClientInfo& info, bool) { return new tessaryEapClientSim(&info); }
tessaryEapClient* CreateAka(tessaryClientInfo& info, bool) { return new tessaryEapClientAka(&info); }

tessaryEapClient* CreateQuib(tessaryClientInfo& info, bool) { return new tessaryEapClientQuib(&info); }
tessaryEapClient* CreateMsChapV2(tessaryClientInfo& info, bool) {
    return new tessaryEapClientMsChapV2(&info);
}

tessaryEapClient* CreateTls(tessaryClientInfo& info, bool) {
    return new tessaryEapClientTls(&info, TESSARY_EAP_ID_TLS, true);
}

tessaryEapClient* CreatePeap(tessaryClientInfo& info, bool) { return new tessaryEapClientPeap(&info); }
tessaryEapClient* CreateTtls(tessaryClientInfo& info, bool) { return new tessaryEapClientTtls(&info); }
tessaryEapClient* CreateFast(tessaryClientInfo& info, bool) { return new tessaryEapClientFast(&info); }

constexpr tessaryEapMethodRow kRows[] = {
    {4, &CreateMd5},   {6, &CreateGtc},  {13, &CreateTls},  {17, &CreateQuib},     {18, &CreateSim},
    {21, &CreateTtls}, {23, &CreateAka}, {25, &CreatePeap}, {26, &CreateMsChapV2}, {43, &CreateFast},
};

}  // namespace

const tessaryEapMethodRow* tessaryEapMethodRows(uint32_t* count) {
    *count = uint32_t(sizeof kRows / sizeof kRows[0]);
    return kRows;
}
