// The AMP manager's physical channel and L2CAP's AMP controller events: a local AMP
// controller, a peer with two remote controllers and a physical link in a state the first
// byte chooses; the rest is a stream of records {kind u8, length u8, bytes}, each given in a
// buffer of exactly its length: A2MP physical-link messages, the controller's
// physical-link events, its data-block size and completed-blocks events, and the start of
// a physical link for a host and controller index.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "amp_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, 1};
    l2c_lcb* l = amp_fuzz_world(a, true);
    btm_find_or_alloc_dev(a);
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    lc->in_use = 1;
    lc->lc_id = 1;
    lc->amp_idx = 1;
    lc->info.ctrl_type = 1;
    lc->info.amp_status = 1;
    lc->info.max_assoc_len = 200;
    amp_cb.lcs_num = 1;
    L2CA_AmpAddLc(1);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(a);
    if (!rh) rh = amp_add_rem_host(a, 1);
    UINT16 i_rh = amp_get_rh_ind(rh);
    if (rh) {
        rh->disc_rsp_rcvd = 1;
        rh->num_rc = 2;
        for (int i = 0; i < 2; i++) {
            rh->rc[i].in_use = 1;
            rh->rc[i].id = (UINT8)(5 + i);
            rh->rc[i].ctrl_type = (UINT8)(1 + i);
            rh->rc[i].amp_status = 1;
        }
    }
    if (size >= 1 && size <= 8192 && rh) {
        UINT8 st = (UINT8)(in[0] % 6);
        if (st) {
            tAMP_PLCB* pl = amp_allocate_plcb(lc);
            pl->state = (UINT8)(st - 1);
            pl->subst = (UINT8)(in[0] >> 3);
            pl->i_rh = i_rh;
            pl->i_rc = 0;
            pl->rc_id = 5;
            pl->handle = 7;
            pl->create_msg_id = 3;
            pl->disc_msg_id = 4;
            memcpy(pl->bd_addr, a, BD_ADDR_LEN);
        }
        size_t at = 1;
        while (at + 2 <= size) {
            UINT8 kind = in[at];
            size_t n = in[at + 1];
            at += 2;
            if (n > size - at) n = size - at;
            std::vector<UINT8> rec(in + at, in + at + n);
            at += n;
            /* the event layer zeroes what follows a short event; the routers read at most 3 */
            std::vector<UINT8> padded(rec);
            padded.resize(n + 4, 0);
            switch (kind % 12) {
                case 0:
                    amp_rcvd_create_phys_link_request(rec.data(), (UINT16)n, i_rh);
                    break;
                case 1:
                    amp_rcvd_create_phys_link_response(rec.data(), (UINT16)n, i_rh);
                    break;
                case 2:
                    amp_rcvd_disconnect_phys_link_request(rec.data(), (UINT16)n, i_rh);
                    break;
                case 3:
                    amp_rcvd_disconnect_phys_link_response(rec.data(), (UINT16)n, i_rh);
                    break;
                case 4:
                    amp_hcic_physical_link_complete(padded.data(), (UINT8)(kind >> 4));
                    break;
                case 5:
                    amp_hcic_channel_select_event(padded.data(), 1);
                    amp_hcic_write_rem_assoc_com_compl(padded.data(), 1);
                    amp_hcic_disconnect_physical_link_complete(padded.data(), 1);
                    break;
                case 6:
                    amp_hcic_create_phys_link_status(padded[0], 1);
                    amp_hcic_accept_phys_link_status(padded[0], 1);
                    amp_hcic_disconnect_physical_link_status(padded[0], 1);
                    break;
                case 7:
                    l2c_amp_process_num_compl_data_blocks_evt((UINT8)(kind >> 4), rec.data(), (UINT16)n);
                    break;
                case 8:
                    padded.resize(8, 0);
                    l2c_amp_process_read_data_block_size_complete((UINT8)(kind >> 4), padded.data());
                    break;
                case 9:
                    amp_start_phys_link_creation((UINT16)(padded[0] % 6), (UINT16)(padded[1] % 3));
                    break;
                default: {
                    /* the same records through the A2MP receiver, as L2CAP gives them */
                    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
                    if (!p) break;
                    p->offset = 0;
                    p->len = (UINT16)n;
                    if (n) memcpy(p + 1, rec.data(), n);
                    amp_sig_data_ind(a, p);
                    break;
                }
            }
            drain();
        }
    }
    drain();
    tAMP_PLCB* pl = &lc->plcb;
    if (pl->p_assoc) GKI_freebuf(pl->p_assoc);
    pl->p_assoc = NULL;
    for (int i = 0; i < AMP_MAX_LLCB; i++)
        if (amp_cb.llcb[i].in_use) amp_deallocate_llcb(amp_cb.llcb[i].cid);
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) amp_remove_rem_host(&amp_cb.rhcb[i]);
    l2cu_release_lcb(l);
    drain();
    return 0;
}
