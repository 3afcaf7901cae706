/* The HCI command builders. Each takes the command's parameters in host form (addresses,
 * keys, classes, masks and LAPs most significant byte first), writes the command into a
 * pool-2 buffer in wire order and hands it to the HCI layer; FALSE when no buffer was
 * free (nothing is sent then). Builders with a first argument local_controller_id can
 * address the AMP controller (1); the others go to controller 0. */
#ifndef HCIMSGS_H
#define HCIMSGS_H

#include "bt_types.h"
#include "hcimsgs_gen.h"

/* an extended flow spec (HCI flow parameters) */
typedef struct {
    UINT8 id;
    UINT8 stype;
    UINT16 max_sdu_size;
    UINT32 sdu_inter_time;
    UINT32 access_latency;
    UINT32 flush_timeout;
} tHCI_EXT_FLOW_SPEC;

BOOLEAN btsnd_hcic_reset(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_create_conn(const BD_ADDR dest, UINT16 packet_types, UINT8 page_scan_rep_mode,
                               UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch);
BOOLEAN btsnd_hcic_rmt_name_req(const BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                                UINT16 clock_offset);
BOOLEAN btsnd_hcic_pin_code_req_reply(const BD_ADDR bd_addr, UINT8 pin_code_len, const UINT8* pin_code);
BOOLEAN btsnd_hcic_user_conf_reply(const BD_ADDR bd_addr, BOOLEAN is_yes);
BOOLEAN btsnd_hcic_vendor_spec_cmd(void* buffer, UINT16 opcode, UINT8 len, const UINT8* p_data,
                                   void* p_cmd_cplt_cback);
BOOLEAN btsnd_hcic_write_ext_inquiry_response(void* buffer, UINT8 fec_req);
BOOLEAN btsnd_hcic_change_name(const char* name);
BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, BD_ADDR* bd_addr, UINT8 (*link_key)[16]);
BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR bd_addr, BOOLEAN delete_all_flag);
BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR bd_addr, BOOLEAN read_all_flag);
BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, const UINT16* handle, const UINT16* num_pkts);
BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, const UINT8* filt_cond,
                                    UINT8 filt_cond_len);
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last);
BOOLEAN btsnd_hcic_set_afh_host_channel_class(const UINT8* p_afhchannelmap);
BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, const UINT8 (*iac_lap)[3]);
BOOLEAN btsnd_hcic_accept_physical_link(UINT8 local_controller_id, UINT8 phy_hdl, UINT8 key_length,
                                        UINT8 key_type, const UINT8* p_key);
BOOLEAN btsnd_hcic_create_physical_link(UINT8 local_controller_id, UINT8 phy_hdl, UINT8 key_length,
                                        UINT8 key_type, const UINT8* p_key);
BOOLEAN btsnd_hcic_write_remote_amp_assoc(UINT8 local_controller_id, UINT8 phy_hdl, UINT16 len_so_far,
                                          UINT16 remaining_len, UINT16 frag_len, const UINT8* p_frag);
BOOLEAN btsnd_hcic_create_logical_link(UINT8 local_controller_id, UINT8 phy_hdl,
                                       const tHCI_EXT_FLOW_SPEC* p_tx, const tHCI_EXT_FLOW_SPEC* p_rx);
BOOLEAN btsnd_hcic_accept_logical_link(UINT8 local_controller_id, UINT8 phy_hdl,
                                       const tHCI_EXT_FLOW_SPEC* p_tx, const tHCI_EXT_FLOW_SPEC* p_rx);
BOOLEAN btsnd_hcic_flow_spec_modify(UINT8 local_controller_id, UINT16 log_hdl, const tHCI_EXT_FLOW_SPEC* p_tx,
                                    const tHCI_EXT_FLOW_SPEC* p_rx);
BOOLEAN btsnd_hcic_nop(void);
/* Not a command: prepends the ACL header and hands the buffer to the transport. */
void btsnd_hcic_data(BT_HDR* p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast);

/* paging goes one at a time through the ACL layer */
void btm_acl_paging(BT_HDR* p, const BD_ADDR dest);
void btm_acl_reset_paging(void);
void btm_acl_set_discing(BOOLEAN discing);

#endif
