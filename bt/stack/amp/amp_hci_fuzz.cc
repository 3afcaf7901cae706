// The AMP controller's results as the AMP manager takes them: Read Local AMP Info records,
// Read Local AMP Assoc fragments (any handle, length and remaining count), the logical-link
// event routers, and the physical-link machine's events with their data, against a link
// to a known peer whose A2MP channel is up. Each input is a stream of records
// {kind u8, length u8, bytes}; every event's bytes sit in a buffer of exactly their length,
// so that a read past them shows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "amp_fuzz_world.h"

// Besides the transport's mailbox, the commands sent and their timers of both controllers.
static void drain_all(void) {
    drain();
    for (int c = 0; c < 2; c++) bt_edge::drop_sent_cmds(c);
}

/* the handlers read fixed offsets of the HCI parameters: give them at least that many */
static std::vector<UINT8> at_least(const uint8_t* p, size_t n, size_t min) {
    std::vector<UINT8> v(p, p + n);
    if (v.size() < min) v.resize(min, 0);
    return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, 1};
    l2c_lcb* l = amp_fuzz_world(a, true);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
    if (rh) {
        /* the peer lists one 802.11 AMP whose information and assoc are known */
        rh->num_rc = 1;
        rh->rc[0].in_use = 1;
        rh->rc[0].id = 1;
        rh->rc[0].ctrl_type = 1;
        rh->rc[0].amp_status = 5;
        rh->rc[0].info_valid = 1;
        rh->rc[0].info.max_assoc_len = 600;
        rh->rc[0].i_rh = amp_get_rh_ind(rh);
    }
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    size_t at = 0;
    while (rh && at + 2 <= size && size <= 8192) {
        UINT8 kind = in[at];
        size_t n = in[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const uint8_t* d = in + at;
        at += n;
        switch (kind % 12) {
            case 0: {
                std::vector<UINT8> v = at_least(d, n, 31);
                AMP_Add_LC(0, v.data());
                break;
            }
            case 1: {
                std::vector<UINT8> v = at_least(d, n, 31);
                amp_hcic_read_local_amp_info_resp(v.data(), 1);
                break;
            }
            case 2: {
                /* the length given may be shorter than the bytes, never longer */
                std::vector<UINT8> v(d, d + n);
                UINT16 len = (UINT16)(n ? (d[0] % (n + 1)) : 0);
                amp_hcic_read_local_amp_assoc_resp(v.empty() ? NULL : v.data(), 1, len);
                break;
            }
            case 3: {
                /* a peer waiting for the assoc, or for the information */
                UINT8 req = (UINT8)(n ? d[0] : 1);
                amp_process_rcvd_get_amp_assoc_request((UINT8)(n > 1 ? d[1] | 1 : 1), &req, 0, 5);
                amp_process_rcvd_get_info_request((UINT8)(n > 2 ? d[2] | 1 : 2), &req, 0, 5);
                break;
            }
            case 4: {
                std::vector<UINT8> v = at_least(d, n, 5);
                amp_hcic_logical_link_complete(v.data(), 1);
                amp_hcic_disconnect_logical_link_complete(v.data(), 1);
                amp_hcic_flow_spec_modify_complete(v.data(), 1);
                amp_hcic_cancel_logical_link_complete(v.data(), 1);
                break;
            }
            case 5: {
                UINT8 st = (UINT8)(n ? d[0] : 0);
                amp_hcic_create_logical_link_status(st, 1);
                amp_hcic_accept_logical_link_status(st, 1);
                amp_hcic_disconnect_logical_link_status(st, 1);
                amp_hcic_flow_spec_modif_status(st, 1);
                break;
            }
            case 6: {
                /* a physical link to that peer, created or accepted */
                tAMP_PLCB* pl = amp_allocate_plcb(lc);
                if (!pl) break;
                if (n && (d[0] & 1)) {
                    pl->p_assoc = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
                    if (pl->p_assoc) {
                        pl->p_assoc->offset = 0;
                        pl->p_assoc->len = (UINT16)n;
                        memcpy(pl->p_assoc + 1, d, n);
                        pl->assoc_len = (UINT16)n;
                    }
                } else if (n && !rh->rc[0].p_assoc) {
                    rh->rc[0].p_assoc = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
                    if (rh->rc[0].p_assoc) {
                        rh->rc[0].p_assoc->offset = 0;
                        rh->rc[0].p_assoc->len = (UINT16)n;
                        memcpy(rh->rc[0].p_assoc + 1, d, n);
                        rh->rc[0].assoc_len = (UINT16)n;
                    }
                }
                tAMP_PL_CREATE_DATA c = {0, 1, amp_get_rh_ind(rh)};
                amp_pl_sm_exec(pl, (n && (d[0] & 1)) ? AMP_PL_EVT_PEER_CREATE_REQ : AMP_PL_EVT_CREATE_REQ,
                               &c);
                if (pl->in_use && pl->state == AMP_PL_IDLE) amp_deallocate_plcb(pl, TRUE);
                break;
            }
            default: {
                /* an event of the machine, with its data */
                static const UINT8 evts[] = {21, 22, 23, 24, 40, 41, 42, 43, 44, 45, 46, 47, 50, 70};
                UINT8 e = evts[(n ? d[0] : 0) % sizeof evts];
                std::vector<UINT8> v = at_least(n ? d + 1 : d, n ? n - 1 : 0, 3);
                amp_pl_sm_exec(&lc->plcb, e, v.data());
                break;
            }
        }
        drain_all();
    }
    drain_all();
    amp_deallocate_plcb(&lc->plcb, FALSE);
    if (lc->p_assoc) GKI_freebuf(lc->p_assoc);
    lc->p_assoc = NULL;
    btu_stop_timer(&lc->get_info.timer);
    btu_stop_timer(&lc->get_assoc.timer);
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) amp_remove_rem_host(&amp_cb.rhcb[i]);
    l2cu_release_lcb(l);
    drain_all();
    return 0;
}
