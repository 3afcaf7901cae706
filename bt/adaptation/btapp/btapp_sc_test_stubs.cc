#include "btapp_sc_test_stubs.h"

#include <stdio.h>
#include <string.h>

#include "bta_sc_int.h"
#include "bta_sys_edge.h"
#include "gki.h"
#include "sap_api.h"
#include "vmk_if_server.h"

ScFake sc_fake;

static std::string hex(const UINT8* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}
static void rec(const std::string& s) {
    sc_fake.sap.push_back(s);
}
static std::string num(int v) {
    return std::to_string(v);
}

void sc_fake_reset() {
    sc_fake_pump();
    sc_fake = ScFake{};
    bta_sys_edge::reset(bta_sys_edge::Delivery::kHold);
    bta_sys_edge::frame.calls = &sc_fake.frame;
}

void sc_fake_pump() {
    bta_sys_edge::deliver_all();
}

bool sc_fake_registered() {
    return bta_sys_edge::registered(BTA_ID_SC);
}

std::vector<UINT16> sc_fake_uuids() {
    std::vector<UINT16> r;
    for (auto& c : sc_fake.frame) {
        unsigned u;
        if (sscanf(c.c_str(), "add_uuid %x", &u) == 1) r.push_back((UINT16)u);
        if (sscanf(c.c_str(), "remove_uuid %x", &u) == 1)
            for (size_t i = 0; i < r.size(); i++)
                if (r[i] == u) r.erase(r.begin() + (long)i--);
    }
    return r;
}

std::vector<std::string> sc_fake_take() {
    sc_fake_pump();
    std::vector<std::string> r;
    r.swap(sc_fake.sap);
    return r;
}

UINT8 BTM_AllocateSCN(void) {
    return 9;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
    rec("FreeSCN " + num(scn));
    return TRUE;
}
UINT8 BTM_SecClrService(UINT8 id) {
    rec("SecClrService " + num(id));
    return 1;
}
UINT32 SDP_CreateRecord(void) {
    return sc_fake.next_sdp;
}
BOOLEAN SDP_DeleteRecord(UINT32 h) {
    rec("DeleteRecord " + num((int)h));
    return TRUE;
}

UINT8 SAP_StartServer(const tSAP_REG* r) {
    rec("StartServer mtu " + num(r->mtu) + " scn " + num(r->scn) + " sec " + num(r->sec_mask) + " name " +
        (r->p_service_name ? r->p_service_name : "") + " max " + num(r->max_msg_size));
    return sc_fake.start_result;
}
void SAP_StopServer(void) {
    rec("StopServer");
}
UINT8 SAP_AddRecord(const char* name, UINT8 scn, UINT32 h) {
    rec(std::string("AddRecord ") + name + " " + num(scn) + " " + num((int)h));
    return 0;
}
BT_HDR* SAP_GetMsgBuf(UINT16 len) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + len + 4));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof *p);
    p->offset = 16;
    p->len = len;
    return p;
}
static std::string take(BT_HDR* p) {
    if (p == NULL) return "-";
    std::string s = hex((UINT8*)(p + 1) + p->offset, p->len);
    GKI_freebuf(p);
    return s;
}
void SAP_ConnectRsp(UINT8 status, UINT16 size, UINT8 card) {
    rec("ConnectRsp " + num(status) + " " + num(size) + " " + num(card));
}
void SAP_DisconnectRsp(void) {
    rec("DisconnectRsp");
}
void SAP_ResetSimRsp(UINT8 r) {
    rec("ResetSimRsp " + num(r));
}
void SAP_PowerSimOffRsp(UINT8 r) {
    rec("PowerSimOffRsp " + num(r));
}
void SAP_PowerSimOnRsp(UINT8 r) {
    rec("PowerSimOnRsp " + num(r));
}
void SAP_TransferAtrRsp(UINT8 r, BT_HDR* p) {
    rec("TransferAtrRsp " + num(r) + " " + take(p));
}
void SAP_TransferApduRsp(UINT8 r, BT_HDR* p) {
    rec("TransferApduRsp " + num(r) + " " + take(p));
}
void SAP_CardReaderStatusRsp(UINT8 r, UINT8 st) {
    char b[16];
    snprintf(b, sizeof b, "0x%02X", st);
    rec("CardReaderStatusRsp " + num(r) + " " + b);
}
void SAP_StatusInd(UINT8 st) {
    rec("StatusInd " + num(st));
}
void SAP_DisconnectInd(UINT8 t) {
    rec("DisconnectInd " + num(t));
}
void SAP_TransferApduReq(BT_HDR* p) {
    rec("TransferApduReq " + take(p));
}

int VMK_IF_ServerInit(void) {
    return 0;
}
int VMK_IF_RegisterSubSystem(int* h, UINT8, tVMKIF_DATA_CBACK, tVMKIF_CTRL_CBACK) {
    *h = 3;
    return 0;
}
int VMK_IF_CtrlSend(int, UINT8, UINT16 id, const UINT8* p, UINT16 len) {
    char b[16];
    snprintf(b, sizeof b, "0x%04X", id);
    sc_fake.fw.push_back(std::string(b) + " " + hex(p, len));
    return 0;
}
int VMK_IF_SendMsgNoParams(int, UINT8, UINT16 id) {
    char b[16];
    snprintf(b, sizeof b, "0x%04X", id);
    sc_fake.fw.push_back(b);
    return 0;
}
