// Recording stand-ins for the framework server and the gateway API (btapp_ag_test_stubs.h).
#include "btapp_ag_test_stubs.h"
#include "btui.h"
#include "btapp_dm_methods.h"

#include <stdio.h>
#include <string.h>

#include "bta_dm_int.h"
#include "l2c_api.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"

// Replaces the framework server, the gateway API and the device database with functions that write
// down their calls and report success. Control calls go through note into one ordered list, while
// channel data and text for the gateway have lists of their own. Nothing here calls back into the
// adaptation, so a test has to deliver each resulting event itself. The recorded strings are what
// the tests search for, so a change of wording or number format here breaks their expectations.
AgAdaptFake ag_adapt;

// the A2DP streaming side is not linked here; the gateway only tells it of SCO
void vmk_av_sco_status(int) {}
// Static storage, so each option starts at zero.
tZQE_APPL_CFG zqe_appl_cfg;

// Needs 17 characters and a terminator, which fit in the 20 bytes.
static std::string addr(const UINT8* a) {
    char b[20];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return b;
}
static void note(const std::string& s) {
    ag_adapt.out.push_back(s);
}

// The callbacks are dropped, because tests call the receive handlers directly. The handle is
// simply the subsystem number.
int VMK_IF_RegisterSubSystem(int* handle, UINT8 sub, tVMKIF_DATA_CBACK, tVMKIF_CTRL_CBACK) {
    *handle = sub;
    return 0;
}
// Subsystem and id are both recorded, as in "sco 0x1006", so voice notices can be told from those
// of the gateway control channel.
int VMK_IF_SendMsgNoParams(int, UINT8 sub, UINT16 id) {
    char b[40];
    snprintf(b, sizeof b, "%s 0x%04x", sub == SUB_SCO ? "sco" : "ag", id);
    note(b);
    return 0;
}
int VMKIF_AG_ConnectRsp(int, UINT16 a, UINT16 b) {
    note("CONNECT_RSP " + std::to_string(a) + " " + std::to_string(b));
    return 0;
}
int VMKIF_AG_ConnectInd(int, const BD_ADDR bd, UINT16 value) {
    note("CONNECT_IND " + addr(bd) + " " + std::to_string(value));
    return 0;
}
int VMKIF_AG_DisconnectRsp(int, UINT16 value) {
    note("DISCONNECT_RSP " + std::to_string(value));
    return 0;
}
int VMKIF_AG_DisconnectInd(int, UINT16 value) {
    note("DISCONNECT_IND " + std::to_string(value));
    return 0;
}
int VMK_IF_SetupListener(int, UINT8, UINT16 sub_port) {
    note("listen " + std::to_string(sub_port));
    return 0;
}
// Each call hands out a new descriptor, so text sent on an older channel can be told apart by its
// prefix.
int VMK_IF_ConnectDatapath(int, int* fd, UINT8, UINT16 sub_port) {
    *fd = ag_adapt.next_fd++;
    note("datapath " + std::to_string(sub_port) + " fd " + std::to_string(*fd));
    return 0;
}
int VMK_IF_DisconnectDatapath(int fd) {
    note("data close " + std::to_string(fd));
    return 0;
}
// Built from pointer and count because the data has no terminator; the descriptor goes in front,
// as in "40:AT+BRSF=30\r".
int VMK_IF_SendData(int fd, const UINT8* p, int count) {
    ag_adapt.sent.push_back(std::to_string(fd) + ":" + std::string((const char*)p, (size_t)count));
    return 0;
}
// The callback is not kept; registration and connection events reach btui_ag_cback from the tests.
void BTA_AgEnable(UINT8 mode, tBTA_AG_CBACK*) {
    note("AgEnable " + std::to_string(mode));
}
void BTA_AgDisable(void) {
    note("AgDisable");
}
void BTA_AgRegister(UINT32 services, UINT8 sec, UINT32 features, const char*[], UINT8) {
    char b[64];
    snprintf(b, sizeof b, "AgRegister 0x%x 0x%x 0x%x", (unsigned)services, sec, (unsigned)features);
    note(b);
}
void BTA_AgDeregister(UINT16 h) {
    note("AgDeregister " + std::to_string(h));
}
// The address is printed in the order received, so a byte-order mistake in the caller shows up in
// the text.
void BTA_AgOpen(UINT16 h, const BD_ADDR bd, UINT8 sec, UINT32 services) {
    char b[80];
    snprintf(b, sizeof b, "AgOpen %d %s 0x%x 0x%x", h, addr(bd).c_str(), sec, (unsigned)services);
    note(b);
}
void BTA_AgClose(UINT16 h) {
    note("AgClose " + std::to_string(h));
}
void BTA_AgAudioOpen(UINT16 h) {
    note("AgAudioOpen " + std::to_string(h));
}
void BTA_AgAudioClose(UINT16 h) {
    note("AgAudioClose " + std::to_string(h));
}
// A call without data is recorded as 0, the same as one whose number is 0.
void BTA_AgResult(UINT16 h, tBTA_AG_RES res, const tBTA_AG_RES_DATA* d) {
    note("AgResult " + std::to_string(h) + " " + std::to_string(res) + " " + std::to_string(d ? d->num : 0));
}
void bta_ag_ci_rx_write(UINT16 h, const char* p, UINT16 len) {
    ag_adapt.ci.push_back(std::to_string(h) + ":" + std::string(p, len));
}
void bta_ag_ci_slc_ready(UINT16 h) {
    note("slc_ready " + std::to_string(h));
}
void bta_dm_pm_active(const BD_ADDR) {}
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR, UINT16) {
    return TRUE;
}
void BTA_DmSetVisibility(UINT8 disc, UINT8 conn) {
    note("visibility " + std::to_string(disc) + " " + std::to_string(conn));
}
UINT8* BTM_ReadDeviceClass(void) {
    // Static because the caller receives a pointer to it. It stays zero, as BTM_SetDeviceClass
    // stores nothing.
    static DEV_CLASS cod;
    return cod;
}
UINT8 BTM_SetDeviceClass(const UINT8*) {
    return 0;
}

tBTUI_DEV_DB btui_device_db;
// Returns a pointer into the table, not a copy, so changes made through it are visible to the
// test. An entry that is not in use is passed over even if its address matches.
tBTUI_REM_DEVICE* btui_get_device_record(const BD_ADDR bd) {
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE* p = &btui_device_db.device[i];
        if (p->in_use && memcmp(p->bd_addr, bd, BD_ADDR_LEN) == 0) return p;
    }
    return NULL;
}
// Records the fields without writing to btui_device_db, so a test sees in the table only what it
// or the tested code put there.
UINT8 btui_store_device(const tBTUI_REM_DEVICE* p_rec) {
    note("store " + std::string(p_rec->name) + " default " + std::to_string(p_rec->is_default_headset) +
         " authorized " + std::to_string(p_rec->is_authorized) + " services " +
         std::to_string(p_rec->services));
    return 1;
}
void btapp_dm_sec_add_device(const tBTUI_REM_DEVICE* p_rec) {
    // Shares the list with the store record, which lets a test check which of the two came first.
    note("sec_add " + std::string(p_rec->name));
}
