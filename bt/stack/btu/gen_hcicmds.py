#!/usr/bin/env python3
"""Writes hcicmds_gen.cc and hcimsgs_gen.h: the HCI command builders that only lay out
their parameters, and hcicmds_gen_calls.inc, one call of each for the decoder test. Run
from this directory after changing the table (the files go to the current directory;
CI runs it elsewhere and compares); the builders that do more are written by hand in
hcicmds.cc."""

# name, opcode, takes controller id, parameters (type:name); types:
#   u8 u16 u32     little-endian integers
#   bda            BD_ADDR, given most significant byte first, written reversed
#   rN             N bytes given most significant byte first, written reversed
CMDS = [
    ("inquiry", 0x0401, 0, "r3:lap u8:duration u8:response_cnt"),
    ("inq_cancel", 0x0402, 0, ""),
    ("per_inq_mode", 0x0403, 0, "u16:max_period u16:min_period r3:lap u8:inq_len u8:num_resp"),
    ("exit_per_inq", 0x0404, 0, ""),
    ("disconnect", 0x0406, 0, "u16:handle u8:reason"),
    ("add_SCO_conn", 0x0407, 0, "u16:handle u16:packet_types"),
    ("create_conn_cancel", 0x0408, 0, "bda:dest"),
    ("accept_conn", 0x0409, 0, "bda:dest u8:role"),
    ("reject_conn", 0x040A, 0, "bda:dest u8:reason"),
    ("link_key_req_reply", 0x040B, 0, "bda:bd_addr r16:link_key"),
    ("link_key_neg_reply", 0x040C, 0, "bda:bd_addr"),
    ("pin_code_neg_reply", 0x040E, 0, "bda:bd_addr"),
    ("change_conn_type", 0x040F, 0, "u16:handle u16:packet_types"),
    ("auth_request", 0x0411, 0, "u16:handle"),
    ("set_conn_encrypt", 0x0413, 0, "u16:handle u8:enable"),
    ("change_link_key", 0x0415, 0, "u16:handle"),
    ("master_link_key", 0x0417, 0, "u8:key_flag"),
    ("rmt_name_req_cancel", 0x041A, 0, "bda:bd_addr"),
    ("rmt_features_req", 0x041B, 0, "u16:handle"),
    ("rmt_ext_features", 0x041C, 0, "u16:handle u8:page_num"),
    ("rmt_ver_req", 0x041D, 0, "u16:handle"),
    ("read_rmt_clk_offset", 0x041F, 0, "u16:handle"),
    ("read_lmp_handle", 0x0420, 0, "u16:handle"),
    ("setup_esco_conn", 0x0428, 0,
     "u16:handle u32:tx_bw u32:rx_bw u16:max_latency u16:voice u8:retrans_effort u16:packet_types"),
    ("accept_esco_conn", 0x0429, 0,
     "bda:bd_addr u32:tx_bw u32:rx_bw u16:max_latency u16:content_fmt u8:retrans_effort u16:packet_types"),
    ("reject_esco_conn", 0x042A, 0, "bda:bd_addr u8:reason"),
    ("io_cap_req_reply", 0x042B, 0, "bda:bd_addr u8:capability u8:oob_present u8:auth_req"),
    ("user_passkey_reply", 0x042E, 0, "bda:bd_addr u32:value"),
    ("user_passkey_neg_reply", 0x042F, 0, "bda:bd_addr"),
    ("rem_oob_reply", 0x0430, 0, "bda:bd_addr r16:c r16:r"),
    ("rem_oob_neg_reply", 0x0433, 0, "bda:bd_addr"),
    ("io_cap_req_neg_reply", 0x0434, 0, "bda:bd_addr u8:err_code"),
    ("disc_physical_link", 0x0437, 1, "u8:phy_hdl u8:reason"),
    ("disc_logical_link", 0x043A, 1, "u16:hndl"),
    ("logical_link_cancel", 0x043B, 1, "u8:phy_hdl u8:tx_flow_spec_id"),
    ("hold_mode", 0x0801, 0, "u16:handle u16:max_hold_period u16:min_hold_period"),
    ("sniff_mode", 0x0803, 0, "u16:handle u16:max_sniff_period u16:min_sniff_period u16:sniff_attempt u16:sniff_timeout"),
    ("exit_sniff_mode", 0x0804, 0, "u16:handle"),
    ("park_mode", 0x0805, 0, "u16:handle u16:beacon_max_interval u16:beacon_min_interval"),
    ("exit_park_mode", 0x0806, 0, "u16:handle"),
    ("qos_setup", 0x0807, 0,
     "u16:handle u8:flags u8:service_type u32:token_rate u32:peak u32:latency u32:delay_var"),
    ("role_discovery", 0x0809, 0, "u16:handle"),
    ("switch_role", 0x080B, 0, "bda:bd_addr u8:role"),
    ("read_policy_set", 0x080C, 0, "u16:handle"),
    ("write_policy_set", 0x080D, 0, "u16:handle u16:settings"),
    ("read_def_policy_set", 0x080E, 0, ""),
    ("write_def_policy_set", 0x080F, 0, "u16:settings"),
    ("flow_specification", 0x0810, 0,
     "u16:handle u8:flags u8:flow_direct u8:service_type u32:token_rate u32:token_bucket_size u32:peak u32:latency"),
    ("sniff_sub_rate", 0x0811, 0, "u16:handle u16:max_lat u16:min_remote_lat u16:min_local_lat"),
    ("set_event_mask", 0x0C01, 1, "r8:event_mask"),
    ("flush", 0x0C08, 1, "u16:handle"),
    ("read_pin_type", 0x0C09, 0, ""),
    ("write_pin_type", 0x0C0A, 0, "u8:type"),
    ("new_unit_key", 0x0C0B, 0, ""),
    ("read_name", 0x0C14, 0, ""),
    ("read_conn_acc_tout", 0x0C15, 1, ""),
    ("write_conn_acc_tout", 0x0C16, 1, "u16:timeout"),
    ("read_page_tout", 0x0C17, 0, ""),
    ("write_page_tout", 0x0C18, 0, "u16:timeout"),
    ("read_scan_enable", 0x0C19, 0, ""),
    ("write_scan_enable", 0x0C1A, 0, "u8:flag"),
    ("read_pagescan_cfg", 0x0C1B, 0, ""),
    ("write_pagescan_cfg", 0x0C1C, 0, "u16:interval u16:window"),
    ("read_inqscan_cfg", 0x0C1D, 0, ""),
    ("write_inqscan_cfg", 0x0C1E, 0, "u16:interval u16:window"),
    ("read_auth_enable", 0x0C1F, 0, ""),
    ("write_auth_enable", 0x0C20, 0, "u8:flag"),
    ("read_encr_mode", 0x0C21, 0, ""),
    ("write_encr_mode", 0x0C22, 0, "u8:mode"),
    ("read_dev_class", 0x0C23, 0, ""),
    ("write_dev_class", 0x0C24, 0, "r3:dev_class"),
    ("read_voice_settings", 0x0C25, 0, ""),
    ("write_voice_settings", 0x0C26, 0, "u16:flags"),
    ("read_auto_flush_tout", 0x0C27, 0, "u16:handle"),
    ("write_auto_flush_tout", 0x0C28, 0, "u16:handle u16:timeout"),
    ("read_num_bcast_xmit", 0x0C29, 0, ""),
    ("write_num_bcast_xmit", 0x0C2A, 0, "u8:num"),
    ("read_hold_mode_act", 0x0C2B, 0, ""),
    ("write_hold_mode_act", 0x0C2C, 0, "u8:flags"),
    ("read_tx_power", 0x0C2D, 0, "u16:handle u8:type"),
    ("read_sco_flow_enable", 0x0C2E, 0, ""),
    ("write_sco_flow_enable", 0x0C2F, 0, "u8:flag"),
    ("set_host_flow_ctrl", 0x0C31, 0, "u8:value"),
    ("set_host_buf_size", 0x0C33, 0, "u16:acl_len u8:sco_len u16:acl_num u16:sco_num"),
    ("read_link_super_tout", 0x0C36, 1, "u16:handle"),
    ("write_link_super_tout", 0x0C37, 1, "u16:handle u16:timeout"),
    ("read_max_iac", 0x0C38, 0, ""),
    ("read_cur_iac_lap", 0x0C39, 0, ""),
    ("read_page_scan_per", 0x0C3B, 0, ""),
    ("write_page_scan_per", 0x0C3C, 0, "u8:mode"),
    ("read_page_scan_mode", 0x0C3D, 0, ""),
    ("write_page_scan_mode", 0x0C3E, 0, "u8:mode"),
    ("read_inqscan_type", 0x0C42, 0, ""),
    ("write_inqscan_type", 0x0C43, 0, "u8:type"),
    ("read_inquiry_mode", 0x0C44, 0, ""),
    ("write_inquiry_mode", 0x0C45, 0, "u8:mode"),
    ("read_pagescan_type", 0x0C46, 0, ""),
    ("write_pagescan_type", 0x0C47, 0, "u8:type"),
    ("read_afh_channel_assessment_mode", 0x0C48, 0, ""),
    ("write_afh_channel_assessment_mode", 0x0C49, 0, "u8:mode"),
    ("read_ext_inquiry_response", 0x0C51, 0, ""),
    ("refresh_encryption_key", 0x0C53, 0, "u16:handle"),
    ("read_simple_pairing_mode", 0x0C55, 0, ""),
    ("write_simple_pairing_mode", 0x0C56, 0, "u8:mode"),
    ("read_local_oob_data", 0x0C57, 0, ""),
    ("read_inq_tx_power", 0x0C58, 0, ""),
    ("write_inq_tx_power", 0x0C59, 0, "u8:level"),
    ("write_default_erroneous_data_rpt", 0x0C5B, 0, "u8:flag"),
    ("enhanced_flush", 0x0C5F, 0, "u16:handle u8:packet_type"),
    ("send_keypress_notif", 0x0C60, 0, "bda:bd_addr u8:notif"),
    ("read_logical_link_accept_timeout", 0x0C61, 1, ""),
    ("write_logical_link_accept_timeout", 0x0C62, 1, "u16:timeout"),
    ("set_event_mask_page_2", 0x0C63, 1, "r8:event_mask"),
    ("read_location_data", 0x0C64, 1, ""),
    ("write_location_data", 0x0C65, 1, "u8:domain_aware u16:domain u8:location_options u8:options"),
    ("read_flow_control_mode", 0x0C66, 1, ""),
    ("write_flow_control_mode", 0x0C67, 1, "u8:flow_mode"),
    ("read_be_flush_timeout", 0x0C69, 1, "u16:handle"),
    ("write_be_flush_timeout", 0x0C6A, 1, "u16:handle u32:timeout"),
    ("short_range_mode", 0x0C6B, 1, "u8:phy_hdl u8:enable"),
    ("read_local_ver", 0x1001, 1, ""),
    ("read_local_supported_cmds", 0x1002, 1, ""),
    ("read_local_features", 0x1003, 0, ""),
    ("read_local_ext_features", 0x1004, 0, "u8:page_num"),
    ("read_buffer_size", 0x1005, 0, ""),
    ("read_country_code", 0x1007, 0, ""),
    ("read_bd_addr", 0x1009, 0, ""),
    ("read_data_block_size", 0x100A, 1, ""),
    ("read_fail_contact_count", 0x1401, 1, "u16:handle"),
    ("reset_fail_contact_count", 0x1402, 1, "u16:handle"),
    ("get_link_quality", 0x1403, 0, "u16:handle"),
    ("read_rssi", 0x1405, 0, "u16:handle"),
    ("read_afh_channel_map", 0x1406, 0, "u16:handle"),
    ("read_clock", 0x1407, 0, "u16:handle u8:which_clock"),
    ("read_local_amp_info", 0x1409, 1, ""),
    ("read_local_amp_assoc", 0x140A, 1, "u8:phy_hdl u16:len_so_far u16:max_len"),
    ("read_loopback_mode", 0x1801, 0, ""),
    ("write_loopback_mode", 0x1802, 0, "u8:mode"),
    ("enable_test_mode", 0x1803, 0, ""),
    ("write_simp_pair_debug_mode", 0x1804, 0, "u8:debug_mode"),
]

SIZE = {"u8": 1, "u16": 2, "u32": 4, "bda": 6}
CTYPE = {"u8": "UINT8", "u16": "UINT16", "u32": "UINT32", "bda": "const BD_ADDR"}


def parse(layout):
    out = []
    for item in layout.split():
        t, n = item.split(":")
        out.append((t, n))
    return out


def size_of(t):
    return int(t[1:]) if t[0] == "r" else SIZE[t]


def ctype(t):
    return "const UINT8*" if t[0] == "r" else CTYPE[t]


def proto(name, ctrl, params):
    args = (["UINT8 local_controller_id"] if ctrl else []) + [f"{ctype(t)} {n}" for t, n in params]
    return f"BOOLEAN btsnd_hcic_{name}({', '.join(args) if args else 'void'})"


def main():
    h = ["/* Generated by gen_hcicmds.py: the HCI command builders that only lay out their",
         " * parameters. Each returns TRUE when the command was handed to the HCI layer and FALSE",
         " * when no pool-2 buffer was free. */",
         "#ifndef HCIMSGS_GEN_H", "#define HCIMSGS_GEN_H", "", '#include "bt_types.h"', ""]
    c = ["/* Generated by gen_hcicmds.py; do not edit by hand. */", '#include "hcicmds_int.h"', ""]
    for name, op, ctrl, layout in CMDS:
        params = parse(layout)
        plen = sum(size_of(t) for t, _ in params)
        h.append(proto(name, ctrl, params) + ";")
        c.append(proto(name, ctrl, params) + " {")
        c.append(f"    UINT8* pp;")
        c.append(f"    BT_HDR* p = hcic_alloc(0x{op:04X}, {plen}, &pp);")
        c.append("    if (p == NULL) return FALSE;")
        for t, n in params:
            if t == "u8":
                c.append(f"    UINT8_TO_STREAM(pp, {n});")
            elif t == "u16":
                c.append(f"    UINT16_TO_STREAM(pp, {n});")
            elif t == "u32":
                c.append(f"    UINT32_TO_STREAM(pp, {n});")
            elif t == "bda":
                c.append(f"    BDADDR_TO_STREAM(pp, {n});")
            else:
                c.append(f"    hcic_rev(&pp, {n}, {size_of(t)});")
        c.append(f"    btu_hcif_send_cmd({'local_controller_id' if ctrl else '0'}, p);")
        c.append("    return TRUE;")
        c.append("}")
        c.append("")
    h += ["", "#endif", ""]
    open("hcimsgs_gen.h", "w").write("\n".join(h))
    open("hcicmds_gen.cc", "w").write("\n".join(c))
    # one call of each builder with recognisable arguments, for the decoder test
    k = ["/* Generated by gen_hcicmds.py. */"]
    sample = {"u8": "0x01", "u16": "0x0102", "u32": "0x01020304", "bda": "kBda"}
    for name, op, ctrl, layout in CMDS:
        args = (["0"] if ctrl else []) + [sample.get(t, "kBytes") for t, _ in parse(layout)]
        k.append(f'CALL("{name}", 0x{op:04X}, btsnd_hcic_{name}({", ".join(args)}));')
    open("hcicmds_gen_calls.inc", "w").write("\n".join(k) + "\n")


main()
