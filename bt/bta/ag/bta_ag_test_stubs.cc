// Recording stand-ins for the layers below the audio gateway (see bta_ag_test_stubs.h).
#include "bta_ag_test_stubs.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

AgFake ag_fake;
std::vector<AgEvent> ag_events;

void AgFake::reset() {
    *this = AgFake();
    ag_events.clear();
    bta_sys_edge::reset(bta_sys_edge::Delivery::kHold);
    bta_sys_edge::frame.calls = &calls;
}

void ag_pump() {
    for (int guard = 0; guard < 10000 && bta_sys_edge::deliver_one(); guard++) {
    }
}

bool ag_fire(TIMER_LIST_ENT* t) {
    auto& timers = bta_sys_edge::frame.timers;
    auto it = timers.find(t);
    if (it == timers.end()) return false;
    timers.erase(it);
    if (t->p_cback) t->p_cback(t, 0);
    return true;
}

void ag_cback(UINT8 event, tBTA_AG* p) {
    AgEvent e{event, 0, 0, 0, ""};
    if (p != nullptr) {
        e.handle = p->hdr.handle;
        if (event == BTA_AG_OPEN_EVT) e.status = p->open.status;
        if (event == BTA_AG_CONN_EVT) e.num = p->conn.peer_feat;
        if (event >= BTA_AG_SPK_EVT && event <= BTA_AG_AT_CBC_EVT) {
            e.num = p->val.num;
            e.status = p->val.idx;
            e.str = p->val.str;
        }
    }
    ag_events.push_back(e);
}

static void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* fmt, ...) {
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof(b), fmt, ap);
    va_end(ap);
    ag_fake.calls.push_back(b);
}

/* ---- call-outs ---- */
void bta_ag_co_init(void) {
    note("co_init");
}
void bta_ag_co_audio_state(UINT16 handle, UINT8, UINT8 state) {
    ag_fake.audio.push_back({handle, state});
}
void bta_ag_co_data_open(UINT16, UINT8) {}
void bta_ag_co_data_close(UINT16) {}
void bta_ag_co_tx_write(UINT16, UINT8* p, UINT16 len) {
    ag_fake.raw.push_back(std::string((const char*)p, len));
}

/* ---- RFCOMM ---- */
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16, BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_CALLBACK* p_mgmt_cb) {
    note("rfc_create %04x scn %d %s", uuid, scn, is_server ? "server" : "client");
    if (ag_fake.create_rc != PORT_SUCCESS) {
        if (p_handle) *p_handle = 0;
        return ag_fake.create_rc;
    }
    UINT16 h = ag_fake.next_port++;
    AgPort& p = ag_fake.ports[h];
    p.server = is_server;
    p.scn = scn;
    p.uuid = uuid;
    p.mgmt = p_mgmt_cb;
    memcpy(p.peer, bd_addr, BD_ADDR_LEN);
    if (p_handle) *p_handle = h;
    return PORT_SUCCESS;
}
int RFCOMM_RemoveConnection(UINT16 handle) {
    note("rfc_remove %d", handle);
    return PORT_SUCCESS;
}
int RFCOMM_RemoveServer(UINT16 handle) {
    note("rfc_remove_server %d", handle);
    ag_fake.ports[handle].removed = true;
    return PORT_SUCCESS;
}
int PORT_SetEventCallback(UINT16 h, tPORT_CALLBACK* cb) {
    ag_fake.ports[h].ev = cb;
    return PORT_SUCCESS;
}
int PORT_SetDataCallback(UINT16 h, tPORT_DATA_CALLBACK* cb) {
    ag_fake.ports[h].data = cb;
    return PORT_SUCCESS;
}
int PORT_SetEventMask(UINT16, UINT32) {
    return PORT_SUCCESS;
}
int PORT_CheckConnection(UINT16 h, BD_ADDR bd_addr, UINT16* p_lcid) {
    memcpy(bd_addr, ag_fake.ports[h].peer, BD_ADDR_LEN);
    if (p_lcid) *p_lcid = 0x40;
    return PORT_SUCCESS;
}
int PORT_ReadData(UINT16 h, char* p_data, UINT16 max_len, UINT16* p_len) {
    std::string& rx = ag_fake.ports[h].rx;
    UINT16 n = (UINT16)std::min<size_t>(max_len, rx.size());
    memcpy(p_data, rx.data(), n);
    rx.erase(0, n);
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_WriteData(UINT16 h, char* p_data, UINT16 max_len, UINT16* p_len) {
    ag_fake.ports[h].tx.append(p_data, max_len);
    *p_len = max_len;
    return PORT_SUCCESS;
}

/* ---- SDP ---- */
UINT32 SDP_CreateRecord(void) {
    UINT32 h = ag_fake.next_record++;
    ag_fake.records[h];
    return h;
}
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
    note("sdp_delete %x", handle);
    return ag_fake.records.erase(handle) == 1;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32 h, UINT16 n, UINT16* p) {
    char b[64];
    snprintf(b, sizeof(b), "classes %04x %04x", p[0], n > 1 ? p[1] : 0);
    ag_fake.records[h].push_back(b);
    return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32 h, UINT16 n, tSDP_PROTOCOL_ELEM* p) {
    char b[64];
    snprintf(b, sizeof(b), "protocols %04x %04x:%d", p[0].protocol_uuid, n > 1 ? p[1].protocol_uuid : 0,
             n > 1 ? p[1].params[0] : 0);
    ag_fake.records[h].push_back(b);
    return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32 h, UINT16 uuid, UINT16 version) {
    char b[64];
    snprintf(b, sizeof(b), "profile %04x %04x", uuid, version);
    ag_fake.records[h].push_back(b);
    return TRUE;
}
BOOLEAN SDP_AddAttribute(UINT32 h, UINT16 id, UINT8 type, UINT32 len, UINT8* p) {
    std::string s;
    char b[64];
    snprintf(b, sizeof(b), "attr %04x type %d:", id, type);
    s = b;
    if (type == TEXT_STR_DESC_TYPE) {
        s += std::string((const char*)p, len);
    } else {
        for (UINT32 i = 0; i < len; i++) {
            snprintf(b, sizeof(b), "%02x", p[i]);
            s += b;
        }
    }
    ag_fake.records[h].push_back(s);
    return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32 h, UINT16 id, UINT16, UINT16* p) {
    char b[64];
    snprintf(b, sizeof(b), "uuids %04x %04x", id, p[0]);
    ag_fake.records[h].push_back(b);
    return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16, tSDP_UUID* p_uuid_list, UINT16,
                            UINT16*) {
    memset(p_db, 0, sizeof(*p_db));
    p_db->mem_size = len;
    ag_fake.sdp_uuid = p_uuid_list[0].uu.uuid16;
    return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb) {
    note("sdp_search %04x", ag_fake.sdp_uuid);
    ag_fake.sdp_cb = p_cb;
    ag_fake.sdp_db = p_db;
    return ag_fake.sdp_start_ok;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB* p_db, UINT16 uuid, tSDP_DISC_REC* p_start) {
    for (tSDP_DISC_REC* r = p_start ? p_start->p_next_rec : p_db->p_first_rec; r; r = r->p_next_rec) {
        if ((UINT16)r->time_read == uuid) return r;
    }
    return nullptr;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
    for (tSDP_DISC_ATTR* a = p_rec->p_first_attr; a; a = a->p_next_attr) {
        if (a->attr_id == attr_id) return a;
    }
    return nullptr;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, 0xF003);  // the fake keeps the channel here
    if (a == nullptr || layer_uuid != UUID_PROTOCOL_RFCOMM) return FALSE;
    p_elem->protocol_uuid = layer_uuid;
    p_elem->num_params = 1;
    p_elem->params[0] = a->attr_value.u16;
    return TRUE;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16, UINT16* p_version) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, 0xF009);  // and the version here
    if (a == nullptr) return FALSE;
    *p_version = a->attr_value.u16;
    return TRUE;
}

/* ---- the device manager ---- */
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char*, UINT8 service_id, UINT16 sec_level, UINT16,
                             UINT32, UINT32 chan) {
    note("sec %s id %d flags %02x chan %u", is_originator ? "out" : "in", service_id, sec_level, chan);
    return TRUE;
}
UINT8 BTM_SecClrService(UINT8 id) {
    note("sec_clr %d", id);
    return 1;
}
UINT8 BTM_AllocateSCN(void) {
    return ag_fake.next_scn++;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
    note("free_scn %d", scn);
    return TRUE;
}
UINT8 BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_sco_inx,
                    tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb) {
    ag_fake.sco_create.push_back({is_orig != 0, pkt_types});
    if (ag_fake.sco_create_rc != BTM_CMD_STARTED) return ag_fake.sco_create_rc;
    UINT16 i = ag_fake.next_sco++;
    ag_fake.sco_addr[i] = std::vector<UINT8>(remote_bda, remote_bda + BD_ADDR_LEN);
    *p_sco_inx = i;
    ag_fake.sco_conn = p_conn_cb;
    ag_fake.sco_disc = p_disc_cb;
    return BTM_CMD_STARTED;
}
UINT8 BTM_RemoveSco(UINT16 sco_inx) {
    note("sco_remove %d", sco_inx);
    if (!ag_fake.sco_addr.count(sco_inx)) return BTM_UNKNOWN_ADDR;
    if (ag_fake.sco_up[sco_inx]) return BTM_CMD_STARTED;
    ag_fake.sco_addr.erase(sco_inx);
    return BTM_SUCCESS;
}
void BTM_EScoConnRsp(UINT16, UINT8 hci_status, const tBTM_ESCO_PARAMS* p) {
    ag_fake.esco_rsp.push_back({p ? p->packet_types : 0, hci_status});
}
UINT8 BTM_SetEScoMode(UINT8 mode, const tBTM_ESCO_PARAMS* p) {
    ag_fake.esco_mode.push_back({mode, p->packet_types});
    return BTM_SUCCESS;
}
UINT8 BTM_RegForEScoEvts(UINT16, tBTM_ESCO_CBACK* cb) {
    ag_fake.esco_cb = cb;
    return BTM_SUCCESS;
}
UINT8* BTM_ReadScoBdAddr(UINT16 i) {
    auto it = ag_fake.sco_addr.find(i);
    return it == ag_fake.sco_addr.end() ? nullptr : it->second.data();
}
BOOLEAN marmot_is_hdq_headset(const BD_ADDR) {
    return ag_fake.hdq;
}
/* the class-of-device helpers of utl.cc, which the gateway does not use */
UINT8* BTM_ReadDeviceClass(void) {
    static DEV_CLASS cod;
    return cod;
}
UINT8 BTM_SetDeviceClass(const UINT8*) {
    return BTM_SUCCESS;
}
