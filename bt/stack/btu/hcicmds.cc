/* The HCI command builders that do more than lay out their parameters. */
#include "btu_transport.h"
#include "btu_upcall.h"
#include "hcicmds_int.h"
#include "hcisu.h"

BOOLEAN btsnd_hcic_reset(UINT8 local_controller_id) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(HCI_RESET, 0, &pp);
    if (p == NULL) return FALSE;
    btu_hcif_send_cmd(local_controller_id, p);
    if (local_controller_id == 0) {
        UP(btm_acl_reset_paging)();
        UP(btm_acl_set_discing)(FALSE);
    }
    return TRUE;
}

BOOLEAN btsnd_hcic_create_conn(const BD_ADDR dest, UINT16 packet_types, UINT8 page_scan_rep_mode,
                               UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(HCI_CREATE_CONNECTION, 13, &pp);
    if (p == NULL) return FALSE;
    BDADDR_TO_STREAM(pp, dest);
    UINT16_TO_STREAM(pp, packet_types);
    UINT8_TO_STREAM(pp, page_scan_rep_mode);
    UINT8_TO_STREAM(pp, page_scan_mode);
    UINT16_TO_STREAM(pp, clock_offset);
    UINT8_TO_STREAM(pp, allow_switch);
    UP(btm_acl_paging)(p, dest);
    return TRUE;
}

BOOLEAN btsnd_hcic_rmt_name_req(const BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                                UINT16 clock_offset) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(HCI_RMT_NAME_REQUEST, 10, &pp);
    if (p == NULL) return FALSE;
    BDADDR_TO_STREAM(pp, bd_addr);
    UINT8_TO_STREAM(pp, page_scan_rep_mode);
    UINT8_TO_STREAM(pp, page_scan_mode);
    UINT16_TO_STREAM(pp, clock_offset);
    UP(btm_acl_paging)(p, bd_addr);
    return TRUE;
}

BOOLEAN btsnd_hcic_pin_code_req_reply(const BD_ADDR bd_addr, UINT8 pin_code_len, const UINT8* pin_code) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(0x040D, 23, &pp);
    if (p == NULL) return FALSE;
    if (pin_code_len > 16) pin_code_len = 16;
    BDADDR_TO_STREAM(pp, bd_addr);
    UINT8_TO_STREAM(pp, pin_code_len);
    for (int i = 0; i < 16; i++) *pp++ = i < pin_code_len ? pin_code[i] : 0;
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_user_conf_reply(const BD_ADDR bd_addr, BOOLEAN is_yes) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(is_yes ? 0x042C : 0x042D, 6, &pp);
    if (p == NULL) return FALSE;
    BDADDR_TO_STREAM(pp, bd_addr);
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_vendor_spec_cmd(void* buffer, UINT16 opcode, UINT8 len, const UINT8* p_data,
                                   void* p_cmd_cplt_cback) {
    BT_HDR* p = (BT_HDR*)buffer;
    if (p == NULL) return FALSE;
    p->event = 0;
    p->layer_specific = 0;
    p->offset = HCI_VSC_CBACK_SIZE;
    p->len = (UINT16)(HCI_CMD_PREAMBLE_SIZE + len);
    UINT8* d = (UINT8*)(p + 1);
    memcpy(d, &p_cmd_cplt_cback, HCI_VSC_CBACK_SIZE); /* the completion callback rides in front */
    UINT8* pp = d + HCI_VSC_CBACK_SIZE;
    opcode |= HCI_GRP_VENDOR_SPECIFIC;
    UINT16_TO_STREAM(pp, opcode);
    UINT8_TO_STREAM(pp, len);
    if (len) memcpy(pp, p_data, len);
    if (GKI_get_taskid() == BTU_TASK) {
        btu_hcif_send_cmd(0, p);
    } else {
        /* built in another task (the transport's speed and sleep changes): the command
         * queues belong to the stack task */
        p->event = BTU_MSG_HCI_CMD;
        GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
    }
    return TRUE;
}

BOOLEAN btsnd_hcic_write_ext_inquiry_response(void* buffer, UINT8 fec_req) {
    BT_HDR* p = (BT_HDR*)buffer;
    if (p == NULL) return FALSE;
    p->event = 0;
    p->layer_specific = 0;
    p->offset = 0;
    p->len = 244;
    UINT8* pp = (UINT8*)(p + 1);
    UINT16_TO_STREAM(pp, 0x0C52);
    UINT8_TO_STREAM(pp, 241);
    UINT8_TO_STREAM(pp, fec_req);
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_change_name(const char* name) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(0x0C13, 248, &pp);
    if (p == NULL) return FALSE;
    size_t n = name ? strnlen(name, 248) : 0;
    memset(pp, 0, 248);
    if (n) memcpy(pp, name, n);
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, BD_ADDR* bd_addr, UINT8 (*link_key)[16]) {
    if (num_keys > 11) num_keys = 11;
    UINT8* pp;
    BT_HDR* p = hcic_alloc(HCI_WRITE_STORED_LINK_KEY, (UINT8)(1 + 22 * num_keys), &pp);
    if (p == NULL) return FALSE;
    UINT8_TO_STREAM(pp, num_keys);
    for (int i = 0; i < num_keys; i++) {
        BDADDR_TO_STREAM(pp, bd_addr[i]);
        hcic_rev(&pp, link_key[i], 16);
    }
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

static BOOLEAN hcic_key_addr_flag(UINT16 op, const BD_ADDR bd_addr, BOOLEAN flag) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(op, 7, &pp);
    if (p == NULL) return FALSE;
    static const BD_ADDR zero = {0};
    BDADDR_TO_STREAM(pp, bd_addr ? bd_addr : zero);
    UINT8_TO_STREAM(pp, flag);
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR bd_addr, BOOLEAN delete_all_flag) {
    return hcic_key_addr_flag(HCI_DELETE_STORED_LINK_KEY, bd_addr, delete_all_flag);
}

BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR bd_addr, BOOLEAN read_all_flag) {
    return hcic_key_addr_flag(HCI_READ_STORED_LINK_KEY, bd_addr, read_all_flag);
}

BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, const UINT16* handle, const UINT16* num_pkts) {
    if (num_handles > 63) num_handles = 63; /* what one command can carry */
    UINT8* pp;
    BT_HDR* p = hcic_alloc(HCI_HOST_NUM_PACKETS_DONE, (UINT8)(1 + 4 * num_handles), &pp);
    if (p == NULL) return FALSE;
    UINT8_TO_STREAM(pp, num_handles);
    for (int i = 0; i < num_handles; i++) {
        UINT16_TO_STREAM(pp, handle[i]);
        UINT16_TO_STREAM(pp, num_pkts[i]);
    }
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, const UINT8* filt_cond,
                                    UINT8 filt_cond_len) {
    UINT8* pp;
    if (filt_type == 0) {
        BT_HDR* p = hcic_alloc(HCI_SET_EVENT_FILTER, 1, &pp);
        if (p == NULL) return FALSE;
        UINT8_TO_STREAM(pp, 0);
        btu_hcif_send_cmd(0, p);
        return TRUE;
    }
    if (filt_cond_len > 250) filt_cond_len = 250;
    BT_HDR* p = hcic_alloc(HCI_SET_EVENT_FILTER, (UINT8)(2 + filt_cond_len), &pp);
    if (p == NULL) return FALSE;
    UINT8_TO_STREAM(pp, filt_type);
    UINT8_TO_STREAM(pp, filt_cond_type);
    UINT8 done = 0;
    if (filt_cond_type == 1 && filt_cond_len >= 6) {
        hcic_rev(&pp, filt_cond, 3);
        hcic_rev(&pp, filt_cond + 3, 3);
        done = 6;
    } else if (filt_cond_type == 2 && filt_cond_len >= 6) {
        hcic_rev(&pp, filt_cond, 6);
        done = 6;
    }
    if (filt_cond_len > done) memcpy(pp, filt_cond + done, (size_t)(filt_cond_len - done));
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_set_afh_host_channel_class(const UINT8* p_afhchannelmap) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(0x0C3F, 10, &pp);
    if (p == NULL) return FALSE;
    hcic_rev(&pp, p_afhchannelmap, 10);
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(0x0C3F, 10, &pp);
    if (p == NULL) return FALSE;
    /* channel n is bit n % 8 of byte n / 8 on the wire; 79 channels, all good first */
    UINT8 map[10];
    memset(map, 0xFF, 9);
    map[9] = 0x7F;
    if (last < 79 && first <= last)
        for (int ch = first; ch <= last; ch++) map[ch / 8] &= (UINT8) ~(1u << (ch % 8));
    memcpy(pp, map, 10);
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, const UINT8 (*iac_lap)[3]) {
    if (num_cur_iac > 0x40) num_cur_iac = 0x40;
    UINT8* pp;
    BT_HDR* p = hcic_alloc(0x0C3A, (UINT8)(1 + 3 * num_cur_iac), &pp);
    if (p == NULL) return FALSE;
    UINT8_TO_STREAM(pp, num_cur_iac);
    for (int i = 0; i < num_cur_iac; i++) hcic_rev(&pp, iac_lap[i], 3);
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

static BOOLEAN hcic_phys_link(UINT16 op, UINT8 c, UINT8 phy_hdl, UINT8 key_length, UINT8 key_type,
                              const UINT8* p_key) {
    if (key_length > 32) key_length = 32;
    UINT8* pp;
    BT_HDR* p = hcic_alloc(op, (UINT8)(3 + key_length), &pp);
    if (p == NULL) return FALSE;
    UINT8_TO_STREAM(pp, phy_hdl);
    UINT8_TO_STREAM(pp, key_length);
    UINT8_TO_STREAM(pp, key_type);
    /* a 16-byte key is the second half of the 32-byte key material */
    hcic_rev(&pp, key_length == 16 ? p_key + 16 : p_key, key_length);
    btu_hcif_send_cmd(c, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_accept_physical_link(UINT8 c, UINT8 phy_hdl, UINT8 key_length, UINT8 key_type,
                                        const UINT8* p_key) {
    return hcic_phys_link(HCI_ACCEPT_PHYSICAL_LINK, c, phy_hdl, key_length, key_type, p_key);
}

BOOLEAN btsnd_hcic_create_physical_link(UINT8 c, UINT8 phy_hdl, UINT8 key_length, UINT8 key_type,
                                        const UINT8* p_key) {
    return hcic_phys_link(HCI_CREATE_PHYSICAL_LINK, c, phy_hdl, key_length, key_type, p_key);
}

BOOLEAN btsnd_hcic_write_remote_amp_assoc(UINT8 c, UINT8 phy_hdl, UINT16 len_so_far, UINT16 remaining_len,
                                          UINT16 frag_len, const UINT8* p_frag) {
    if (frag_len > 248) frag_len = 248;
    UINT8* pp;
    BT_HDR* p = hcic_alloc(HCI_WRITE_REMOTE_AMP_ASSOC, (UINT8)(5 + frag_len), &pp);
    if (p == NULL) return FALSE;
    UINT8_TO_STREAM(pp, phy_hdl);
    UINT16_TO_STREAM(pp, len_so_far);
    UINT16_TO_STREAM(pp, remaining_len);
    if (frag_len) memcpy(pp, p_frag, frag_len);
    btu_hcif_send_cmd(c, p);
    return TRUE;
}

static void hcic_flow_spec(UINT8** pp, const tHCI_EXT_FLOW_SPEC* f) {
    UINT8* q = *pp;
    UINT8_TO_STREAM(q, f->id);
    UINT8_TO_STREAM(q, f->stype);
    UINT16_TO_STREAM(q, f->max_sdu_size);
    UINT32_TO_STREAM(q, f->sdu_inter_time);
    UINT32_TO_STREAM(q, f->access_latency);
    UINT32_TO_STREAM(q, f->flush_timeout);
    *pp = q;
}

static BOOLEAN hcic_logical_link(UINT16 op, UINT8 c, UINT8 phy_hdl, const tHCI_EXT_FLOW_SPEC* p_tx,
                                 const tHCI_EXT_FLOW_SPEC* p_rx) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(op, 33, &pp);
    if (p == NULL) return FALSE;
    UINT8_TO_STREAM(pp, phy_hdl);
    hcic_flow_spec(&pp, p_tx);
    hcic_flow_spec(&pp, p_rx);
    btu_hcif_send_cmd(c, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_create_logical_link(UINT8 c, UINT8 phy_hdl, const tHCI_EXT_FLOW_SPEC* p_tx,
                                       const tHCI_EXT_FLOW_SPEC* p_rx) {
    return hcic_logical_link(HCI_CREATE_LOGICAL_LINK, c, phy_hdl, p_tx, p_rx);
}

BOOLEAN btsnd_hcic_accept_logical_link(UINT8 c, UINT8 phy_hdl, const tHCI_EXT_FLOW_SPEC* p_tx,
                                       const tHCI_EXT_FLOW_SPEC* p_rx) {
    return hcic_logical_link(HCI_ACCEPT_LOGICAL_LINK, c, phy_hdl, p_tx, p_rx);
}

BOOLEAN btsnd_hcic_flow_spec_modify(UINT8 c, UINT16 log_hdl, const tHCI_EXT_FLOW_SPEC* p_tx,
                                    const tHCI_EXT_FLOW_SPEC* p_rx) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(HCI_FLOW_SPEC_MODIFY, 34, &pp);
    if (p == NULL) return FALSE;
    UINT16_TO_STREAM(pp, log_hdl);
    hcic_flow_spec(&pp, p_tx);
    hcic_flow_spec(&pp, p_rx);
    btu_hcif_send_cmd(c, p);
    return TRUE;
}

BOOLEAN btsnd_hcic_nop(void) {
    UINT8* pp;
    BT_HDR* p = hcic_alloc(0x0000, 0, &pp);
    if (p == NULL) return FALSE;
    btu_hcif_send_cmd(0, p);
    return TRUE;
}

void btsnd_hcic_data(BT_HDR* p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast) {
    p_buf->offset = (UINT16)(p_buf->offset - HCI_ACL_PREAMBLE_SIZE);
    p_buf->len = (UINT16)(p_buf->len + HCI_ACL_PREAMBLE_SIZE);
    UINT8* pp = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT16 h = (UINT16)((handle & 0x0FFF) | ((boundary & 3) << 12) | ((broadcast & 3) << 14));
    UINT16_TO_STREAM(pp, h);
    UINT16_TO_STREAM(pp, len);
    btu_transport_send(p_buf, HCISU_MSG_ACL_DATA);
}
