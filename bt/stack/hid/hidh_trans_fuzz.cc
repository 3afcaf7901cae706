// The HID host core on an open device: received transactions on either channel, writes of
// any size to a peer of any MTU, and HID service records whose descriptor list has any
// shape. The first byte picks the case.
#include <string.h>

#include <memory>
#include <vector>

#include "hidh_test_stubs.h"

// Whatever buffer comes with an event belongs to this callback. GKI is set up once per process, so
// a buffer kept here would be lost to later runs.
static void on_evt(UINT8, UINT8, UINT32, BT_HDR* p) {
    if (p) GKI_freebuf(p);
}
// Reads the last byte the descriptor claims to have, so a length that runs past its memory shows
// up as a bad read; volatile keeps the read from being dropped.
static void on_sdp(UINT16, UINT16, tHID_DEV_SDP_INFO* info) {
    if (info && info->dscp_info.dl_len) {
        volatile UINT8 x = info->dscp_info.dsc_list[info->dscp_info.dl_len - 1];
        (void)x;
    }
}

static BT_HDR* buf_of(const uint8_t* d, size_t n) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + n));
    p->offset = 16;
    p->len = (UINT16)n;
    if (n) memcpy((UINT8*)(p + 1) + 16, d, n);
    return p;
}

static const BD_ADDR kDev = {0, 0x11, 0x22, 0, 0, 0x0b};

// Plays the peer's side of connection setup. The interrupt channel's id is read only after the
// control channel is confirmed, and then both channels are configured with the given MTU.
static void open_dev(UINT16 mtu) {
    UINT8 h;
    HID_HostAddDev((UINT8*)kDev, HID_NORMALLY_CONNECTABLE, &h);
    HID_HostOpenDev(h);
    const l2c_appl_info* l2c = bt_edge::l2ca.registered[HID_PSM_CONTROL];
    UINT16 ctrl = hh_cb.devices[h].conn.ctrl_cid;
    l2c->pL2CA_ConnectCfm_Cb(ctrl, 0);
    UINT16 intr = hh_cb.devices[h].conn.intr_cid;
    l2c->pL2CA_ConnectCfm_Cb(intr, 0);
    for (UINT16 cid : {ctrl, intr}) {
        l2c_cfg_info c{};
        c.mtu_present = TRUE;
        c.mtu = mtu;
        l2c->pL2CA_ConfigInd_Cb(cid, &c);
        l2c_cfg_info ok{};
        l2c->pL2CA_ConfigCfm_Cb(cid, &ok);
    }
}

// a tree of attributes from the bytes: each node a type nibble and a length, sequences
// holding the nodes that follow up to their count
struct Tree {
    std::vector<std::unique_ptr<UINT8[]>> mem;
    const uint8_t* p;
    size_t n;
    // Each node uses up two input bytes and returns null when fewer remain, so the tree ends with
    // the input. Below depth 4 a node is forced to be text, which bounds the recursion.
    tSDP_DISC_ATTR* node(int depth) {
        if (n < 2) return nullptr;
        UINT8 type = p[0] >> 4, len = p[1];
        p += 2;
        n -= 2;
        if (depth > 4) type = TEXT_STR_DESC_TYPE;
        size_t take = type == DATA_ELE_SEQ_DESC_TYPE ? 0 : (len < n ? len : n);
        // The memory is zeroed, so links not set below stay null, and mem owns it for as long as
        // the Tree lives.
        mem.emplace_back(new UINT8[sizeof(tSDP_DISC_ATTR) + take + 4]());
        tSDP_DISC_ATTR* a = (tSDP_DISC_ATTR*)mem.back().get();
        // The type sits in the top four bits and the length in the lower twelve; take comes from
        // one byte, so it never reaches the type.
        a->attr_len_type = (UINT16)((type << 12) | take);
        if (type == DATA_ELE_SEQ_DESC_TYPE) {
            tSDP_DISC_ATTR** at = &a->attr_value.p_sub_attr;
            for (int i = 0; i < (len & 3); i++) {
                *at = node(depth + 1);
                if (!*at) break;
                at = &(*at)->p_next_attr;
            }
        } else {
            memcpy(a->attr_value.array, p, take);
            p += take;
            n -= take;
        }
        return a;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 3000) return 0;
    static bool gki = false;
    if (!gki) GKI_init();
    gki = true;
    hid_edges_reset();
    HID_HostInit();
    hh_cb.trace_level = 0;
    HID_HostRegister(on_evt);
    UINT8 mode = data[0] % 3;
    data++;
    size--;
    if (mode == 0) {
        open_dev(672);
        const l2c_appl_info* l2c = bt_edge::l2ca.registered[HID_PSM_CONTROL];
        // packets of the lengths the bytes give, alternately on both channels
        size_t at = 0;
        for (int k = 0; at < size; k++) {
            size_t n = data[at++] % 64;
            if (n > size - at) n = size - at;
            l2c->pL2CA_DataInd_Cb(k & 1 ? hh_cb.devices[0].conn.ctrl_cid : hh_cb.devices[0].conn.intr_cid,
                                  buf_of(data + at, n));
            at += n;
        }
    } else if (mode == 1) {
        open_dev((UINT16)(data[0] * 4));
        // With one byte left, 1 % size is 0 and the index stays inside the input.
        HID_HostWriteDev(0, (UINT8)(data[1 % size] >> 4), data[1 % size] & 0x0F, 0x1234, data[0], NULL);
        HID_HostWriteDev(0, HID_TRANS_DATA, 1, 0, 0, buf_of(data, size));
    } else {
        Tree t{{}, data, size};
        tSDP_DISC_REC rec{};
        tSDP_DISC_ATTR** at = &rec.p_first_attr;
        // A null node leaves the list's tail where it was, so the record stays well linked when
        // the input runs out.
        for (UINT16 id : {0x0206, 0x0100, 0x0202, 0x020C})
            if ((*at = t.node(0)) != nullptr) {
                (*at)->attr_id = id;
                at = &(*at)->p_next_attr;
            }
        bt_edge::sdp_api.db = {&rec};
        tSDP_DISCOVERY_DB db{};
        HID_HostGetSDPRecord((UINT8*)kDev, &db, sizeof db, on_sdp);
        if (bt_edge::sdp_api.search_cb) bt_edge::sdp_api.search_cb(0);
    }
    HID_HostDeregister();
    return 0;
}
