/* Synchronous voice links: SCO, and eSCO when the controller has eSCO packet types. Two
 * link records, the device-wide default parameters, the packet types asked for from the
 * local, requested and peer capabilities, incoming requests, changes and release. A
 * request waits while its ACL link is in sniff or park or switching roles. Voice data does
 * not go over HCI. Stack task only. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

// Keeps the table of synchronous links and moves each record through its SCO_ST_ states as API
// calls and HCI events arrive. An outgoing link starts in BTM_CreateSco, goes out at once or is
// held until btm_sco_chk_pend_unpark or btm_sco_chk_pend_rolechange sends it, and is finished by
// btm_sco_connected. An incoming one enters at btm_sco_conn_req and is answered through
// btm_esco_conn_rsp. Records are named by their index in S.sco_db, and the same index is passed to
// the connect, disconnect and eSCO callbacks. btm_sco_init must run first, since searches depend
// on unused records and invalid handles.
#define S btm_cb.sco_cb

/* The controller maker whose controllers of HCI version 3 need single-slot ACL packets
 * while a synchronous link is set up (company identifier, as the controller reports it). */
#define BTM_CTRL_MAKER_ID 0xFFFF
// Sent both when no record or application takes a request and when the default packet types rule
// out its link type.
#define BTM_SCO_REJECT_REASON 0x0D /* limited resources */
// Passed to BTM_SetPowerMode in place of a registered client id when a sniffing or parked link
// must wake for voice.
#define BTM_PM_SCO_CLIENT 0x80     /* asks for active mode without a registration */

/* Headsets of the product's model family that only carry HV3 packets: address prefixes. */
static const UINT8 hdq_prefixes[][3] = {
    {0x02, 0xDA, 0x01}, {0x02, 0xDA, 0x02}, {0x02, 0xDA, 0x03}, /* first model */
    {0x02, 0xDB, 0x01}, {0x02, 0xDB, 0x02},                     /* second model */
};

// 8000 bytes per second each way is one 64 kbit/s voice channel. BTM_SetEScoMode copies this set
// again when plain SCO is chosen, then replaces the packet types and the retransmission effort.
static const tBTM_ESCO_PARAMS esco_defaults = {8000, 8000, 10, 0x0060, 0x003F, 1};

// In this bit set the low six bits (HV1 to EV5) mean "may be used", while the EDR bits above them
// mean "must not be used". Callers therefore AND the first group and OR the second.
static UINT16 local_pkts(void) {
    return btm_cb.devcb.btm_sco_pkt_types_supported;
}

static BOOLEAN maker_needs_single_slot(void) {
    return btm_cb.devcb.local_version.manufacturer == BTM_CTRL_MAKER_ID && btm_get_hci_version() == 3;
}

// Leaves p_disc_cb and rem_bd_known alone. Callers still invoke p_disc_cb after this returns, and
// because a freed record can keep a known address, searches by address have to look at the state
// as well.
static void free_record(tSCO_CONN* p) {
    p->esco.p_esco_cback = NULL;
    p->state = SCO_ST_UNUSED;
    p->hci_handle = BTM_INVALID_HCI_HANDLE;
}

void btm_sco_init(void) {
    // Zeroing also drops the incoming-request callback and sets codec_in_use to 0, so
    // btm_set_sco_ind_cback has to be called after this. It marks the records unused only as long
    // as SCO_ST_UNUSED is 0.
    memset(&S, 0, sizeof S);
    // Zero is a valid connection handle, so the cleared records need the explicit invalid value;
    // BTM_RemoveSco relies on it to tell whether there is a link to disconnect.
    for (int i = 0; i < BTM_MAX_SCO_LINKS; i++) S.sco_db[i].hci_handle = BTM_INVALID_HCI_HANDLE;
    S.def_esco_parms = esco_defaults;
    // eSCO is the wish even before the controller's abilities are known; btm_send_connect_request
    // falls back to a SCO request when esco_supported is false.
    S.desired_sco_mode = BTM_ESCO_MODE;
    // 0xFFFF stands for "nothing to report". HCI reasons are one byte, so no real reason can equal
    // it.
    S.sco_disc_reason = 0xFFFF;
}

// Compares the first three address bytes only, so each table entry covers every device that shares
// the prefix.
BOOLEAN marmot_is_hdq_headset(const BD_ADDR peer_bdaddr) {
    for (const UINT8* pre : hdq_prefixes) {
        if (!memcmp(peer_bdaddr, pre, 3)) {
            BTM_TRACE_EVENT(" marmot_is_hdq_headset peer_bdaddr %02x:%02x:%02x", peer_bdaddr[0],
                            peer_bdaddr[1], peer_bdaddr[2]);
            return TRUE;
        }
    }
    return FALSE;
}

/* the synchronous link request for an ACL link: 1 sent, 3 not built */
static UINT8 btm_send_connect_request(UINT16 acl_handle, tBTM_ESCO_PARAMS* p_setup) {
    // Has to come before the request, as the ACL packets must already be single-slot while the
    // link is being set up. btm_sco_removed lifts the limit again.
    if (maker_needs_single_slot()) btm_chg_all_acl_pkt_types(TRUE);
    // The older Add SCO Connection command has the HV bits five places higher: HV3 is 0x0004 here
    // and 0x0080 there, and all three, 0x0007, become 0x00E0.
    if (!btm_cb.esco_supported)
        return btsnd_hcic_add_SCO_conn(acl_handle,
                                       (UINT16)((p_setup->packet_types & BTM_SCO_LINK_ONLY_MASK) << 5))
                   ? BTM_CMD_STARTED
                   : BTM_NO_RESOURCES;
    // A type survives only if both the caller and the controller allow it.
    UINT16 t = (UINT16)(p_setup->packet_types & local_pkts() & BTM_SCO_SUPPORTED_PKTS_MASK);
    // The EDR bits are exclusions, so they are joined with OR: a rate barred by either side stays
    // barred. They are added only from HCI version 3 on, the first with EDR. Running this again on
    // an already narrowed value, as a held request does, cannot bring back a barred type.
    if (btm_get_hci_version() > 2)
        t |= (UINT16)((p_setup->packet_types | local_pkts()) & BTM_SCO_EXCEPTION_PKTS_MASK);
    UINT8 i = btm_handle_to_acl_index(acl_handle);
    // An index out of range means the handle has no ACL record; the peer's features are then left
    // out of the choice instead of being read past the table.
    if (i < MAX_L2CAP_LINKS) {
        const UINT8* f = btm_cb.acl_db[i].features;
        if (!(f[5] & 0x20)) {
            BTM_TRACE_WARNING("BTM Remote does not support 2-EDR eSCO");
            // Bars 2-EV3 (0x0040) and 2-EV5 (0x0100). If t was 0x003F and the peer lacks both EDR
            // rates, this and the 3-EDR step below give 0x03FF.
            t |= 0x0140;
        }
        if (!(f[5] & 0x40)) {
            BTM_TRACE_WARNING("BTM Remote does not support 3-EDR eSCO");
            // Bars 3-EV3 (0x0080) and 3-EV5 (0x0200).
            t |= 0x0280;
        }
    }
    BTM_TRACE_API("      txbw 0x%x, rxbw 0x%x, lat 0x%x, voice 0x%x, retrans 0x%02x, pkt 0x%04x",
                  p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency, p_setup->voice_contfmt,
                  p_setup->retrans_effort, t);
    if (!btsnd_hcic_setup_esco_conn(acl_handle, p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency,
                                    p_setup->voice_contfmt, p_setup->retrans_effort, t))
        return BTM_NO_RESOURCES;
    // Stored only once the command is sent, so the setup shows what was really asked for and a
    // failed attempt leaves it unchanged.
    p_setup->packet_types = t;
    return BTM_CMD_STARTED;
}

// Reserves a record and either sends the request, holds it, or listens for the peer.
// BTM_CMD_STARTED is the success value in all three cases, and p_conn_cb reports the link later.
// On any other result *p_sco_inx stays invalid and the record found, if any, is still unused.
UINT8 BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_sco_inx,
                    tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb) {
    *p_sco_inx = BTM_INVALID_SCO_INDEX;
    tACL_CONN* acl = NULL;
    if (is_orig) {
        if (!remote_bda || !(acl = btm_bda_to_acl(remote_bda))) return BTM_UNKNOWN_ADDR;
    } else if (!remote_bda) {
        // A null address is allowed only for a listener, and a second listener without an address
        // is refused.
        for (int i = 0; i < BTM_MAX_SCO_LINKS; i++)
            if (S.sco_db[i].state == SCO_ST_LISTENING && !S.sco_db[i].rem_bd_known) return BTM_BUSY;
    }
    if (remote_bda) {
        // One pending record per address, because btm_sco_connected matches by address and could
        // not tell two waiting records apart.
        for (int i = 0; i < BTM_MAX_SCO_LINKS; i++) {
            const tSCO_CONN* q = &S.sco_db[i];
            if ((q->state == SCO_ST_LISTENING || q->state == SCO_ST_CONNECTING ||
                 q->state == SCO_ST_PEND_UNPARK) &&
                q->rem_bd_known && !memcmp(q->esco.data.bd_addr, remote_bda, BD_ADDR_LEN))
                return BTM_BUSY;
        }
    }
    UINT16 xx;
    for (xx = 0; xx < BTM_MAX_SCO_LINKS; xx++)
        if (S.sco_db[xx].state == SCO_ST_UNUSED) break;
    if (xx == BTM_MAX_SCO_LINKS) return BTM_NO_RESOURCES;
    tSCO_CONN* p = &S.sco_db[xx];
    memset(&p->esco.data, 0, sizeof p->esco.data);
    p->esco.p_esco_cback = NULL;

    if (remote_bda) {
        UINT8 mode;
        // Only the originator wakes the link. The record is held until the mode change event makes
        // btm_sco_chk_pend_unpark send the request with the setup stored below.
        if (is_orig && BTM_ReadPowerMode(remote_bda, &mode) == BTM_SUCCESS &&
            (mode == BTM_PM_MD_SNIFF || mode == BTM_PM_MD_PARK)) {
            tBTM_PM_PWR_MD active;
            memset(&active, 0, sizeof active);
            active.mode = BTM_PM_MD_ACTIVE;
            BTM_SetPowerMode(BTM_PM_SCO_CLIENT, remote_bda, &active);
            p->state = SCO_ST_PEND_UNPARK;
        }
        memcpy(p->esco.data.bd_addr, remote_bda, BD_ADDR_LEN);
        p->rem_bd_known = TRUE;
    } else {
        p->rem_bd_known = FALSE;
    }

    // Zero means "use the device defaults", not "no packets".
    if (pkt_types == 0) pkt_types = S.def_esco_parms.packet_types;
    p->esco.setup = S.def_esco_parms;
    // In SCO mode only the HV types remain, and the EDR exclusions are all set below. With the
    // default 0x003F, a controller of HCI version 3 that allows every type gives 0x0007 plus
    // 0x03C0, that is 0x03C7.
    if (S.desired_sco_mode == BTM_SCO_MODE) pkt_types &= BTM_SCO_LINK_ONLY_MASK;
    UINT16 t = (UINT16)(pkt_types & local_pkts() & BTM_SCO_SUPPORTED_PKTS_MASK);
    if (btm_get_hci_version() > 2)
        t |= (S.desired_sco_mode == BTM_ESCO_MODE)
                 ? (UINT16)((pkt_types | local_pkts()) & BTM_SCO_EXCEPTION_PKTS_MASK)
                 : (UINT16)BTM_SCO_EXCEPTION_PKTS_MASK;
    // 0x0004 is HV3 alone. It replaces the whole value, so it has to follow the mask steps above.
    if (remote_bda && marmot_is_hdq_headset(remote_bda)) t = 0x0004;
    p->esco.setup.packet_types = t;
    p->p_conn_cb = p_conn_cb;
    p->p_disc_cb = p_disc_cb;
    p->hci_handle = BTM_INVALID_HCI_HANDLE;
    p->is_orig = is_orig;

    // The slot was unused when picked, so this state can only have been set by the sniff or park
    // branch above. The setup and callbacks had to be filled in first, as the request is sent
    // later from the record alone.
    if (p->state == SCO_ST_PEND_UNPARK) {
        *p_sco_inx = xx;
        return BTM_CMD_STARTED;
    }
    if (is_orig) {
        // A non-zero rs_st means a role switch is running on the ACL link; the request is kept
        // until btm_sco_chk_pend_rolechange is called for that handle.
        if (acl->rs_st != 0) {
            BTM_TRACE_API("Role Change is in progress for ACL handle 0x%04x", acl->hci_handle);
            p->state = SCO_ST_PEND_ROLECHANGE;
            *p_sco_inx = xx;
            return BTM_CMD_STARTED;
        }
        BTM_TRACE_API("BTM_CreateSco -> (e)SCO Link for ACL handle 0x%04x, Desired Type %d", acl->hci_handle,
                      S.desired_sco_mode);
        // The state is still unused here, so a request that cannot be sent gives the record back
        // with no further clean-up.
        if (btm_send_connect_request(acl->hci_handle, &p->esco.setup) != BTM_CMD_STARTED)
            return BTM_NO_RESOURCES;
        p->state = SCO_ST_CONNECTING;
        *p_sco_inx = xx;
        return BTM_CMD_STARTED;
    }
    p->state = SCO_ST_LISTENING;
    *p_sco_inx = xx;
    return BTM_CMD_STARTED;
}

/* records held for one ACL link in a given state are asked for now */
static void send_held(UINT16 acl_handle, UINT16 held_state, UINT8 hci_status) {
    // Goes over the whole table because more than one record can be held for the same ACL link.
    // The record stores no ACL handle, so it is looked up again from the address.
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
        tSCO_CONN* p = &S.sco_db[xx];
        if (p->state != held_state || !p->rem_bd_known) continue;
        tACL_CONN* acl = btm_bda_to_acl(p->esco.data.bd_addr);
        if (!acl || acl->hci_handle != acl_handle) continue;
        if (held_state == SCO_ST_PEND_UNPARK)
            BTM_TRACE_API(
                "btm_sco_chk_pend_unpark -> (e)SCO Link for ACL handle 0x%04x, Desired Type %d, hci_status "
                "0x%02x",
                acl_handle, S.desired_sco_mode, hci_status);
        else
            BTM_TRACE_API("btm_sco_chk_pend_rolechange -> (e)SCO Link for ACL handle 0x%04x", acl_handle);
        // If sending fails the record stays in its held state, and the next event for this ACL
        // link tries again.
        if (btm_send_connect_request(acl_handle, &p->esco.setup) == BTM_CMD_STARTED)
            p->state = SCO_ST_CONNECTING;
    }
}

/* Mode Change (whatever its status) or a failed exit from sniff or park */
void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle) {
    // A connection handle is 12 bits wide; the upper four bits are cut off so that the comparison
    // with the ACL record works. The status is used for the trace only: the voice request goes out
    // even if the mode change failed.
    send_held((UINT16)(hci_handle & 0x0FFF), SCO_ST_PEND_UNPARK, hci_status);
}

void btm_sco_chk_pend_rolechange(UINT16 hci_handle) {
    send_held((UINT16)(hci_handle & 0x0FFF), SCO_ST_PEND_ROLECHANGE, 0);
}

/* answers an incoming request: a non-zero status (or no record) rejects with it */
static void btm_esco_conn_rsp(UINT16 sco_inx, UINT8 hci_status, const BD_ADDR bda,
                              const tBTM_ESCO_PARAMS* p_parms) {
    tSCO_CONN* p = sco_inx < BTM_MAX_SCO_LINKS ? &S.sco_db[sco_inx] : NULL;
    if (!p || hci_status != 0) {
        // A record that was listening before the request goes back to listening. One made for an
        // indication is still in the listening state, so it is released instead.
        if (p) p->state = (p->state == SCO_ST_W4_CONN_RSP) ? SCO_ST_LISTENING : SCO_ST_UNUSED;
        BOOLEAN ok = btm_cb.esco_supported ? btsnd_hcic_reject_esco_conn(bda, hci_status)
                                           : btsnd_hcic_reject_conn(bda, hci_status);
        if (!ok) BTM_TRACE_ERROR("Could not reject (e)SCO conn: No Buffer!!!");
        return;
    }
    if (maker_needs_single_slot()) btm_chg_all_acl_pkt_types(TRUE);
    p->state = SCO_ST_CONNECTING;
    // Controllers this old have only the plain accept command, which carries no voice parameters.
    // btm_sco_connected sets the packet types afterwards.
    if (btm_get_hci_version() <= 1) {
        btsnd_hcic_accept_conn(bda, 0);
        return;
    }
    tBTM_ESCO_PARAMS* s = &p->esco.setup;
    *s = p_parms ? *p_parms : S.def_esco_parms;
    UINT16 t = (UINT16)(s->packet_types & local_pkts() & BTM_SCO_SUPPORTED_PKTS_MASK);
    // A SCO request can be met with HV packets only, so the EV types are dropped and the EDR types
    // barred, whatever the parameters say.
    if (p->esco.data.link_type == BTM_LINK_TYPE_SCO) {
        t &= BTM_SCO_LINK_ONLY_MASK;
        if (btm_get_hci_version() > 2) t |= BTM_SCO_EXCEPTION_PKTS_MASK;
    } else if (btm_get_hci_version() > 2) {
        t |= (UINT16)((s->packet_types | local_pkts()) & BTM_SCO_EXCEPTION_PKTS_MASK);
    }
    if (btsnd_hcic_accept_esco_conn(bda, s->tx_bw, s->rx_bw, s->max_latency, s->voice_contfmt,
                                    s->retrans_effort, t))
        s->packet_types = t;
    else
        BTM_TRACE_ERROR("Could not accept SCO conn: No Buffer!!!");
}

// Looks first for a record that waits for this peer, then offers the request to the registered
// indication callback, and rejects it if neither takes it.
void btm_sco_conn_req(BD_ADDR bda, DEV_CLASS dev_class, UINT8 link_type) {
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
        tSCO_CONN* p = &S.sco_db[xx];
        // A connecting record counts too: both sides may ask at the same moment, and the peer's
        // request is then answered on the record of our own attempt.
        BOOLEAN waits = p->state == SCO_ST_CONNECTING || (p->state == SCO_ST_LISTENING && p->rem_bd_known);
        if (!waits || memcmp(p->esco.data.bd_addr, bda, BD_ADDR_LEN)) continue;
        p->rem_bd_known = TRUE;
        p->state = SCO_ST_W4_CONN_RSP;
        p->esco.data.link_type = link_type;
        // With an event callback the decision is left to its owner, who answers through
        // BTM_EScoConnRsp; without one the defaults decide at once.
        if (p->esco.p_esco_cback) {
            tBTM_ESCO_EVT_DATA d;
            memset(&d, 0, sizeof d);
            d.conn_evt.sco_inx = xx;
            memcpy(d.conn_evt.bd_addr, bda, BD_ADDR_LEN);
            memcpy(d.conn_evt.dev_class, dev_class, DEV_CLASS_LEN);
            d.conn_evt.link_type = link_type;
            p->esco.p_esco_cback(BTM_ESCO_CONN_REQ_EVT, &d);
            return;
        }
        UINT16 def = S.def_esco_parms.packet_types;
        // 0x03F8 covers EV3 to EV5 and the four EDR exclusions. If just the exclusions are set, no
        // eSCO packet is left and the request is refused: 0x03C7 gives 0x03C0. The default 0x003F
        // gives 0x0038, so it is accepted. A SCO request is refused when no HV type is allowed.
        if ((link_type == BTM_LINK_TYPE_ESCO && (def & 0x03F8) == BTM_SCO_EXCEPTION_PKTS_MASK) ||
            (link_type == BTM_LINK_TYPE_SCO && !(def & BTM_SCO_LINK_ONLY_MASK)))
            btm_esco_conn_rsp(xx, BTM_SCO_REJECT_REASON, bda, NULL);
        else
            btm_esco_conn_rsp(xx, 0, bda, NULL);
        return;
    }
    if (S.app_sco_ind_cb) {
        for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
            tSCO_CONN* p = &S.sco_db[xx];
            // The first free record is lent to the application, which answers by index with
            // btm_accept_sco_link or btm_reject_sco_link. If none is free, control falls through
            // to the rejection.
            if (p->state != SCO_ST_UNUSED) continue;
            memcpy(p->esco.data.bd_addr, bda, BD_ADDR_LEN);
            p->rem_bd_known = TRUE;
            p->esco.data.link_type = link_type;
            p->is_orig = FALSE;
            p->state = SCO_ST_LISTENING;
            S.app_sco_ind_cb(xx);
            return;
        }
    }
    BTM_TRACE_WARNING("btm_sco_conn_req: No one wants this SCO connection; rejecting it");
    // The index is out of range on purpose: btm_esco_conn_rsp then has no record to change and
    // just sends the rejection.
    btm_esco_conn_rsp(BTM_MAX_SCO_LINKS, BTM_SCO_REJECT_REASON, bda, NULL);
}

void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_PARAMS* p_parms) {
    // The state test makes an answer count once. A second one, or one after the request has ended,
    // is ignored without an error.
    if (sco_inx < BTM_MAX_SCO_LINKS && S.sco_db[sco_inx].state == SCO_ST_W4_CONN_RSP)
        btm_esco_conn_rsp(sco_inx, hci_status, S.sco_db[sco_inx].esco.data.bd_addr, p_parms);
}

void btm_accept_sco_link(UINT16 sco_inx, const tBTM_ESCO_PARAMS* p_setup, tBTM_SCO_CB* p_conn_cb,
                         tBTM_SCO_CB* p_disc_cb) {
    if (sco_inx >= BTM_MAX_SCO_LINKS) {
        BTM_TRACE_ERROR("btm_accept_sco_link: Invalid sco_inx(%d)", sco_inx);
        return;
    }
    tSCO_CONN* p = &S.sco_db[sco_inx];
    p->p_conn_cb = p_conn_cb;
    p->p_disc_cb = p_disc_cb;
    // Marked as eSCO whatever the peer asked for, so that btm_esco_conn_rsp offers all the allowed
    // types and does not narrow them to HV.
    p->esco.data.link_type = BTM_LINK_TYPE_ESCO;
    BTM_TRACE_DEBUG("TCS accept SCO: Packet Types 0x%04x", p_setup ? p_setup->packet_types : 0);
    btm_esco_conn_rsp(sco_inx, 0, p->esco.data.bd_addr, p_setup);
}

void btm_reject_sco_link(UINT16 sco_inx) {
    if (sco_inx >= BTM_MAX_SCO_LINKS) return;
    btm_esco_conn_rsp(sco_inx, BTM_SCO_REJECT_REASON, S.sco_db[sco_inx].esco.data.bd_addr, NULL);
}

// Works on a connected link only. An eSCO link is renegotiated in full, while a SCO link can
// change nothing but its packet types, so latency and retransmission effort are ignored there.
UINT8 BTM_ChangeEScoLinkParms(UINT16 sco_inx, tBTM_CHG_ESCO_PARAMS* p_parms) {
    if (sco_inx >= BTM_MAX_SCO_LINKS || S.sco_db[sco_inx].state != SCO_ST_CONNECTED) return BTM_WRONG_MODE;
    tSCO_CONN* p = &S.sco_db[sco_inx];
    tBTM_ESCO_PARAMS* s = &p->esco.setup;
    if (p->esco.data.link_type != BTM_LINK_TYPE_SCO && btm_cb.esco_supported) {
        UINT16 t = (UINT16)(p_parms->packet_types & local_pkts() & BTM_SCO_SUPPORTED_PKTS_MASK);
        if (btm_get_hci_version() > 2)
            t |= (UINT16)((local_pkts() | p_parms->packet_types) & BTM_SCO_EXCEPTION_PKTS_MASK);
        BTM_TRACE_API("BTM_ChangeEScoLinkParms -> eSCO Link for handle 0x%04x", p->hci_handle);
        BTM_TRACE_API("      txbw 0x%x, rxbw 0x%x, lat 0x%x, voice 0x%x, retrans 0x%02x, pkt 0x%04x",
                      s->tx_bw, s->rx_bw, p_parms->max_latency, s->voice_contfmt, p_parms->retrans_effort, t);
        // Given the handle of the voice link instead of the ACL handle, this command changes the
        // existing link. It needs every parameter, so bandwidth and voice format are repeated from
        // the stored setup.
        if (!btsnd_hcic_setup_esco_conn(p->hci_handle, s->tx_bw, s->rx_bw, p_parms->max_latency,
                                        s->voice_contfmt, p_parms->retrans_effort, t))
            return BTM_NO_RESOURCES;
        // p_parms is also an output: the caller gets back the packet types that were really sent.
        p_parms->packet_types = t;
        return BTM_CMD_STARTED;
    }
    s->packet_types = (UINT16)(p_parms->packet_types & local_pkts() & BTM_SCO_LINK_ONLY_MASK);
    BTM_TRACE_API("BTM_ChangeEScoLinkParms -> SCO Link for handle 0x%04x, pkt 0x%04x", p->hci_handle,
                  s->packet_types);
    return btsnd_hcic_change_conn_type(p->hci_handle, (UINT16)(s->packet_types << 5)) ? BTM_CMD_STARTED
                                                                                      : BTM_NO_RESOURCES;
}

UINT8 BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types) {
    if (sco_inx >= BTM_MAX_SCO_LINKS) return BTM_UNKNOWN_ADDR;
    const tBTM_ESCO_PARAMS* s = &S.sco_db[sco_inx].esco.setup;
    // Latency and retransmission effort are taken from the record, so only the packet types differ
    // from the current setup.
    tBTM_CHG_ESCO_PARAMS c = {pkt_types, s->max_latency, s->retrans_effort};
    return BTM_ChangeEScoLinkParms(sco_inx, &c);
}

/* (Synchronous) Connection Complete, or the failed Command Status of a request */
void btm_sco_connected(UINT8 hci_status, BD_ADDR bda, UINT16 hci_handle, void* p_esco_data) {
    // Kept for success too, so BTM_ReadScoDiscReason can return 0 after a link came up.
    S.sco_disc_reason = hci_status;
    UINT16 xx;
    for (xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
        const tSCO_CONN* q = &S.sco_db[xx];
        if (q->state != SCO_ST_LISTENING && q->state != SCO_ST_W4_CONN_RSP && q->state != SCO_ST_CONNECTING)
            continue;
        // A failed Command Status carries no address; the first record still waiting is then taken
        // as the one meant.
        if (!bda || (q->rem_bd_known && !memcmp(q->esco.data.bd_addr, bda, BD_ADDR_LEN))) break;
    }
    if (xx == BTM_MAX_SCO_LINKS) return;
    tSCO_CONN* p = &S.sco_db[xx];
    if (hci_status != 0) {
        if (p->is_orig) {
            // 0x32 is "role switch pending": the request is not lost but held, and sent again when
            // the role switch ends.
            if (hci_status == 0x32) {
                BTM_TRACE_API("Role Change pending for HCI handle 0x%04x", hci_handle);
                p->state = SCO_ST_PEND_ROLECHANGE;
            } else if (hci_status != 0x23) {
                // Freed before the callback, so that the callback may create a new link and find
                // this slot available.
                free_record(p);
                if (p->p_disc_cb) p->p_disc_cb(xx);
            }
        } else if (p->state == SCO_ST_CONNECTING) {
            free_record(p);
            if (p->p_disc_cb) p->p_disc_cb(xx);
        } else {
            // The failure came before our accept was sent, so the listener goes on waiting and its
            // owner is not told.
            p->state = SCO_ST_LISTENING;
        }
        return;
    }
    // Handle and state must be set before BTM_ChangeEScoLinkParms below, which refuses a record
    // that is not connected and sends the stored handle.
    p->hci_handle = (UINT16)(hci_handle & 0x0FFF);
    p->state = SCO_ST_CONNECTED;
    if (!btm_cb.esco_supported) {
        p->esco.data.link_type = BTM_LINK_TYPE_SCO;
        // The plain accept command could not name packet types, so for an incoming link they are
        // applied now.
        if (!p->is_orig) {
            tBTM_CHG_ESCO_PARAMS c = {p->esco.setup.packet_types, p->esco.setup.max_latency,
                                      p->esco.setup.retrans_effort};
            BTM_ChangeEScoLinkParms(xx, &c);
        }
    } else if (p_esco_data) {
        // Overwrites the whole data block, address and link type included, with what the
        // controller reported.
        memcpy(&p->esco.data, p_esco_data, sizeof(tBTM_ESCO_DATA));
    }
    if (p->p_conn_cb) p->p_conn_cb(xx);
}

void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {
    handle &= 0x0FFF;
    BTM_TRACE_EVENT("btm_esco_proc_conn_chg -> handle 0x%04x, status 0x%02x", handle, status);
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
        tSCO_CONN* p = &S.sco_db[xx];
        // With no event callback registered the change is ignored, and the stored intervals and
        // lengths are not updated either.
        if (p->state != SCO_ST_CONNECTED || p->hci_handle != handle || !p->esco.p_esco_cback) continue;
        p->esco.data.rx_pkt_len = rx_pkt_len;
        p->esco.data.tx_pkt_len = tx_pkt_len;
        p->esco.data.tx_interval = tx_interval;
        p->esco.data.retrans_window = retrans_window;
        tBTM_ESCO_EVT_DATA d;
        memset(&d, 0, sizeof d);
        d.chg_evt.sco_inx = xx;
        d.chg_evt.rx_pkt_len = rx_pkt_len;
        d.chg_evt.tx_pkt_len = tx_pkt_len;
        memcpy(d.chg_evt.bd_addr, p->esco.data.bd_addr, BD_ADDR_LEN);
        d.chg_evt.hci_status = status;
        d.chg_evt.tx_interval = tx_interval;
        d.chg_evt.retrans_window = retrans_window;
        p->esco.p_esco_cback(BTM_ESCO_CHG_EVT, &d);
    }
}

UINT8 BTM_RemoveSco(UINT16 sco_inx) {
    if (sco_inx >= BTM_MAX_SCO_LINKS || S.sco_db[sco_inx].state == SCO_ST_UNUSED) return BTM_UNKNOWN_ADDR;
    tSCO_CONN* p = &S.sco_db[sco_inx];
    // No handle means there is nothing to disconnect: the record is dropped at once, BTM_SUCCESS
    // is returned and p_disc_cb is not called. In the other case BTM_CMD_STARTED is returned and
    // the callback follows from btm_sco_removed.
    if (p->hci_handle == BTM_INVALID_HCI_HANDLE || p->state == SCO_ST_PEND_UNPARK) {
        free_record(p);
        return BTM_SUCCESS;
    }
    UINT16 old = p->state;
    p->state = SCO_ST_DISCONNECTING;
    if (!btsnd_hcic_disconnect(p->hci_handle, 0x13)) {
        // Puts the old state back, so the link is still usable and the caller can try again.
        p->state = old;
        return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
}

/* Disconnection Complete of a SCO handle */
void btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
    S.sco_disc_reason = reason;
    // Runs before the record is freed, so the link now ending is still counted: 1 means it is the
    // last one and multi-slot ACL packets may return.
    if (maker_needs_single_slot() && BTM_GetNumScoLinks() <= 1) btm_chg_all_acl_pkt_types(FALSE);
    hci_handle &= 0x0FFF;
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
        tSCO_CONN* p = &S.sco_db[xx];
        // Depends on the numeric order of the state constants; states below SCO_ST_W4_CONN_RSP are
        // passed over.
        if (p->state < SCO_ST_W4_CONN_RSP || p->hci_handle != hci_handle) continue;
        p->rem_bd_known = FALSE;
        free_record(p);
        if (p->p_disc_cb) p->p_disc_cb(xx);
    }
}

/* the ACL link to an address (NULL: every link) is gone */
void btm_sco_acl_removed(const BD_ADDR bda) {
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
        tSCO_CONN* p = &S.sco_db[xx];
        if (p->state == SCO_ST_UNUSED) continue;
        // A listener with no address belongs to no ACL link, so it survives the loss of a single
        // link and goes only when bda is NULL.
        if (bda && !(p->rem_bd_known && !memcmp(p->esco.data.bd_addr, bda, BD_ADDR_LEN))) continue;
        free_record(p);
        if (p->p_disc_cb) p->p_disc_cb(xx);
    }
}

void btm_remove_sco_links(const BD_ADDR bda) {
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++) {
        const tSCO_CONN* p = &S.sco_db[xx];
        // The address may be left over from a freed record; BTM_RemoveSco turns those away by
        // their state.
        if (p->rem_bd_known && !memcmp(p->esco.data.bd_addr, bda, BD_ADDR_LEN)) BTM_RemoveSco(xx);
    }
}

// Sets the defaults for later links; links already set up keep their own copy. With a null p_parms
// only the mode changes.
UINT8 BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_PARAMS* p_parms) {
    tBTM_ESCO_PARAMS* d = &S.def_esco_parms;
    if (btm_cb.esco_supported) {
        if (p_parms) {
            if (sco_mode == BTM_ESCO_MODE) {
                *d = *p_parms;
            } else {
                *d = esco_defaults;
                d->retrans_effort = 0;
                d->packet_types = p_parms->packet_types;
                if (btm_get_hci_version() > 2) d->packet_types |= BTM_SCO_EXCEPTION_PKTS_MASK;
            }
        }
        S.desired_sco_mode = sco_mode;
        BTM_TRACE_API("BTM_SetEScoMode -> mode %d", sco_mode);
    } else {
        // The requested mode and p_parms are both ignored here, and the call still returns
        // BTM_SUCCESS.
        S.desired_sco_mode = BTM_SCO_MODE;
        d->packet_types &= BTM_SCO_LINK_ONLY_MASK;
        d->retrans_effort = 0;
        BTM_TRACE_API("BTM_SetEScoMode -> mode SCO (eSCO not supported)");
    }
    BTM_TRACE_DEBUG(
        "    txbw 0x%08x, rxbw 0x%08x, max_lat 0x%04x, voice 0x%04x, pkt 0x%04x, rtx effort 0x%02x", d->tx_bw,
        d->rx_bw, d->max_latency, d->voice_contfmt, d->packet_types, d->retrans_effort);
    return BTM_SUCCESS;
}

UINT8 BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK* p_esco_cback) {
    if (!btm_cb.esco_supported) {
        // Clears the callback even though the call is refused, so no event can reach an earlier
        // one.
        if (sco_inx < BTM_MAX_SCO_LINKS) S.sco_db[sco_inx].esco.p_esco_cback = NULL;
        return BTM_MODE_UNSUPPORTED;
    }
    if (sco_inx >= BTM_MAX_SCO_LINKS || S.sco_db[sco_inx].state == SCO_ST_UNUSED) return BTM_ILLEGAL_VALUE;
    S.sco_db[sco_inx].esco.p_esco_cback = p_esco_cback;
    return BTM_SUCCESS;
}

UINT8 BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA* p_parms) {
    BTM_TRACE_API("BTM_ReadEScoLinkParms -> sco_inx 0x%04x", sco_inx);
    // The comparison takes in every state numbered from SCO_ST_CONNECTED up. On failure the output
    // is zeroed, so the caller never reads stale values.
    if (sco_inx < BTM_MAX_SCO_LINKS && S.sco_db[sco_inx].state >= SCO_ST_CONNECTED) {
        *p_parms = S.sco_db[sco_inx].esco.data;
        return BTM_SUCCESS;
    }
    memset(p_parms, 0, sizeof *p_parms);
    return BTM_WRONG_MODE;
}

UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx) {
    if (sco_inx < BTM_MAX_SCO_LINKS && S.sco_db[sco_inx].state == SCO_ST_CONNECTED)
        return S.sco_db[sco_inx].esco.setup.packet_types;
    return 0;
}

UINT16 BTM_ReadScoHandle(UINT16 sco_inx) {
    if (sco_inx < BTM_MAX_SCO_LINKS && S.sco_db[sco_inx].state == SCO_ST_CONNECTED)
        return S.sco_db[sco_inx].hci_handle;
    return BTM_INVALID_HCI_HANDLE;
}

// Returns a pointer into the record, not a copy; the bytes change when the slot is used again.
UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx) {
    if (sco_inx < BTM_MAX_SCO_LINKS && S.sco_db[sco_inx].rem_bd_known)
        return S.sco_db[sco_inx].esco.data.bd_addr;
    return NULL;
}

UINT16 BTM_ReadScoDiscReason(void) {
    UINT16 r = S.sco_disc_reason;
    // Reading clears the reason, so a second call returns 0xFFFF until another connection or
    // disconnection event arrives.
    S.sco_disc_reason = 0xFFFF;
    return r;
}

UINT16 BTM_ReadDeviceScoPacketTypes(void) {
    return local_pkts();
}

UINT16 BTM_GetNumScoLinks(void) {
    UINT16 n = 0;
    for (int i = 0; i < BTM_MAX_SCO_LINKS; i++)
        if (S.sco_db[i].state >= SCO_ST_W4_CONN_RSP && S.sco_db[i].state <= SCO_ST_PEND_UNPARK) n++;
    return n;
}

UINT8 btm_read_def_esco_mode(tBTM_ESCO_PARAMS* p_parms) {
    *p_parms = S.def_esco_parms;
    return S.desired_sco_mode;
}

BOOLEAN btm_is_sco_active(UINT16 handle) {
    return btm_find_scb_by_handle(handle) < BTM_MAX_SCO_LINKS;
}

BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda) {
    for (int i = 0; i < BTM_MAX_SCO_LINKS; i++) {
        const tSCO_CONN* p = &S.sco_db[i];
        if (p->state == SCO_ST_CONNECTED && p->rem_bd_known &&
            !memcmp(p->esco.data.bd_addr, remote_bda, BD_ADDR_LEN))
            return TRUE;
    }
    return FALSE;
}

UINT16 btm_find_scb_by_handle(UINT16 handle) {
    handle &= 0x0FFF;
    for (UINT16 xx = 0; xx < BTM_MAX_SCO_LINKS; xx++)
        if (S.sco_db[xx].state == SCO_ST_CONNECTED && S.sco_db[xx].hci_handle == handle) return xx;
    // Not found is given as the table size, which btm_is_sco_active tests for; it is not
    // BTM_INVALID_SCO_INDEX.
    return BTM_MAX_SCO_LINKS;
}

void btm_set_sco_ind_cback(tBTM_SCO_IND_CBACK* p_cb) {
    S.app_sco_ind_cb = p_cb;
}

/* voice goes over the PCM path, never over HCI: data from the controller is dropped */
void btm_route_sco_data(BT_HDR* p_msg) {
    // The buffer belongs to this function once it is called, so dropping the data must also free
    // it.
    GKI_freebuf(p_msg);
}

UINT8 BTM_ConfigScoPath(UINT8, void*, void*, BOOLEAN) {
    return BTM_NO_RESOURCES;
}

/* the buffer is the caller's to give away: it is freed */
UINT8 BTM_WriteScoData(UINT16, BT_HDR* p_buf) {
    if (p_buf) GKI_freebuf(p_buf);
    return BTM_NO_RESOURCES;
}

#define HCI_VSC_WBS_CODEC 0xFC7E
#define HCI_VSC_I2SPCM_CONFIG 0xFC6D
#define BTM_CODEC_WBS 2

// Any codec other than BTM_CODEC_WBS switches wideband off. No callback is passed, so BTM_SUCCESS
// does not tell whether the controller accepted the command.
UINT8 BTM_SetWBSCodec(UINT8 codec) {
    static const UINT8 wbs_on[3] = {0x01, 0x02, 0x00};
    static const UINT8 wbs_off[1] = {0x00};
    if (codec == BTM_CODEC_WBS)
        BTM_VendorSpecificCommand(HCI_VSC_WBS_CODEC, sizeof wbs_on, wbs_on, NULL);
    else
        BTM_VendorSpecificCommand(HCI_VSC_WBS_CODEC, sizeof wbs_off, wbs_off, NULL);
    return BTM_SUCCESS;
}

UINT8 BTM_ConfigI2SPCM(UINT8 codec) {
    static const UINT8 wide[4] = {0x00, 0x01, 0x01, 0x01};
    static const UINT8 narrow[4] = {0x00, 0x01, 0x00, 0x01};
    // A command is sent only when the interface moves into or out of wideband. After init, codec 2
    // sends the wide setting, a second 2 sends nothing, and 1 then sends the narrow one.
    if (codec == BTM_CODEC_WBS && S.codec_in_use != BTM_CODEC_WBS) {
        S.codec_in_use = BTM_CODEC_WBS;
        BTM_VendorSpecificCommand(HCI_VSC_I2SPCM_CONFIG, sizeof wide, wide, NULL);
    } else if (S.codec_in_use == BTM_CODEC_WBS && codec != BTM_CODEC_WBS) {
        // This check is reached only when leaving wideband. If the interface is already narrow, an
        // unknown codec such as 5 sends nothing and returns BTM_SUCCESS.
        if (codec > 1) {
            /* an unknown codec leaves the interface as it is */
            BTM_TRACE_ERROR("BTM_ConfigI2SPCM : Unknown codec %d", codec);
            return BTM_ILLEGAL_VALUE;
        }
        S.codec_in_use = codec;
        BTM_VendorSpecificCommand(HCI_VSC_I2SPCM_CONFIG, sizeof narrow, narrow, NULL);
    }
    return BTM_SUCCESS;
}
