/* The FM receiver's searches: seek up and down, the scan that reports every station, the
 * preset scan the controller collects as a list, the combination search between two
 * frequencies, RDS-conditioned searches and the two-pass 50 kHz scan of controllers
 * without that step. Stack task only. */
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"

// Runs the receiver's searches as a chain of controller steps. bta_fm_scan_freq() works out a
// start frequency, from a request or from the last stop, and starts the controller;
// bta_fm_proc_sch_evt() then calls it again or hands over to bta_fm_sch_cmpl_act(), which unmutes,
// settles the final frequency and ends the search. bta_fm_chnl_cback() decides what the client is
// told about a stop. They share the control block: dual_scan is 0x10 in the first of two passes
// and 0x11 in the second, sch_freq, sch_status and sch_rssi keep an earlier stop for comparison,
// and abort_flag breaks the chain.
static const UINT16 bta_fm_sch_step[2] = {100, 50};

#define BTA_FM_COMBO_WRAPPED 0x10

// A threshold of 0 asks for one derived from the noise floor: with nfloor 100 it is 90, or 81 in
// audio mode 1. The second pass of a seek hands in the value already derived, so both passes use
// the same one.
UINT8 bta_fm_cal_thresh(UINT8 requested, UINT8 nfloor, UINT8 aud_mode) {
    if (requested != 0) return requested;
    int base = aud_mode == 1 ? nfloor - 9 : nfloor;
    return (UINT8)(base - 10);
}

static int bta_fm_sch_dir(const tBTA_FM_CB* p_cb) {
    return (p_cb->sch_mode & 0x80) ? 1 : -1;
}

// TRUE means the end is still ahead, or the band edge has not been crossed yet. Searching up to
// 30000, code 31000 gives TRUE before the wrap and FALSE after it. At the end itself the
// difference is 0, so after a wrap the answer is FALSE and callers that accept the end must test
// for it.
BOOLEAN bta_fm_pass_efreq(const tBTA_FM_CB* p_cb, UINT16 code) {
    return bta_fm_sch_dir(p_cb) * ((int)p_cb->combo_end - (int)code) > 0 ||
           !(p_cb->combo_sch & BTA_FM_COMBO_WRAPPED);
}

// The end points are outside a direct range: up from 30000 to 40000 takes 35000 but not 30000. A
// wrapping one includes them: up from 40000 to 30000 takes 41000 and 29000, not 35000. With equal
// start and end every code is in range.
BOOLEAN bta_fm_in_range(const tBTA_FM_CB* p_cb, UINT16 code) {
    UINT16 lo = p_cb->combo_start < p_cb->combo_end ? p_cb->combo_start : p_cb->combo_end;
    UINT16 hi = p_cb->combo_start < p_cb->combo_end ? p_cb->combo_end : p_cb->combo_start;
    if (bta_fm_sch_dir(p_cb) * ((int)p_cb->combo_end - (int)p_cb->combo_start) > 0)
        return lo < code && code < hi;
    /* the search must wrap, or starts where it ends */
    return code <= lo || code >= hi;
}

static BOOLEAN bta_fm_in_region(const tBTA_FM_CB* p_cb, UINT16 code) {
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    return code >= r->low && code <= r->high;
}

/* TRUE when the recorded step lies behind the current frequency in the search direction */
static BOOLEAN bta_fm_sch_behind(const tBTA_FM_CB* p_cb) {
    // In a two-pass seek this means that the first pass stopped nearer to the start than the
    // second. Equal frequencies count as not behind.
    if ((p_cb->sch_mode & 0xF0) == 0x80) return p_cb->sch_freq < p_cb->cur_freq;
    return p_cb->sch_freq > p_cb->cur_freq;
}

static void bta_fm_sch_record(tBTA_FM_CB* p_cb) {
    p_cb->sch_status = p_cb->status;
    p_cb->sch_freq = p_cb->cur_freq;
    p_cb->sch_rssi = p_cb->rssi;
}

/* Sets the search up from the request and programs the controller; returns the start. */
static UINT16 bta_fm_scan_init_param(tBTA_FM_CB* p_cb, const tBTA_FM_API_SEARCH* p_req, BOOLEAN combo) {
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    UINT8 m = p_cb->region == 3 ? 1 : 0;
    UINT8 p = m;
    UINT16 start;
    if (combo) {
        p_cb->combo_sch = 1;
        p_cb->combo_start = BTA_FM_FREQ_TO_CODE(p_req->start);
        p_cb->combo_end = BTA_FM_FREQ_TO_CODE(p_req->end);
        p_cb->multi_ch = p_req->multi_ch;
        p_cb->sch_mode = (UINT8)((p_req->direction & 0x80) | (p_req->scn_mode & 1));
        if (p_cb->region != 3) m = p_cb->sch_mode;
        p_cb->sch_rssi_thresh = bta_fm_cal_thresh(p_req->rssi_thresh, p_cb->nfloor, p_cb->aud_mode);
        m &= 1;
        if (p_req->scn_mode & 1) p = p_cb->multi_ch ? p_bta_fm_cfg->max_preset : 1;
        start = p_cb->combo_start;
    } else {
        // The first of two passes starts 50 away from the base and the second 100, so they try
        // different halves of the 50 kHz grid: up from 23500 they begin at 23550 and 23600. The
        // second goes back to saved_freq because cur_freq has moved to where the first one
        // stopped.
        UINT16 step = p_cb->dual_scan == 0x10 ? 50 : 100;
        UINT16 base;
        if (p_cb->dual_scan == 0x11) {
            base = p_cb->saved_freq;
        } else {
            base = p_cb->cur_freq;
            p_cb->saved_freq = base;
        }
        p_cb->sch_mode = p_req->scn_mode;
        p_cb->sch_rssi_thresh = bta_fm_cal_thresh(p_req->rssi_thresh, p_cb->nfloor, p_cb->aud_mode);
        APPL_TRACE_DEBUG("bta_fm_scan_init_param: RSSI threshold = %d", p_cb->sch_rssi_thresh);
        if ((p_cb->sch_mode & 0x0F) == 0) {
            start = (p_cb->sch_mode & 0x80) ? (UINT16)(base + step) : (UINT16)(base - step);
        } else {
            start = r->low;
            if (p_cb->dual_scan == 0x10) {
                p_cb->dual_mark[0] = r->low;
                p_cb->dual_mark[1] = (UINT16)(r->low - 50);
            }
            if (p_cb->sch_mode == 0x81) {
                // The limit is written back to the configuration; bta_fm_decode_station() takes no
                // more than 48 records either. Two passes share the limit, so 48 becomes 24 for
                // each.
                if (p_bta_fm_cfg->max_preset > 48) p_bta_fm_cfg->max_preset = 48;
                p = p_bta_fm_cfg->max_preset;
                if ((p_cb->dual_scan & 0xF0) == 0x10) p = (UINT8)(p / 2);
                m = 1;
            }
        }
    }
    if (p_req->has_cond) {
        p_cb->rds_sch = 1;
        p_cb->rds_cond_type = p_req->cond[0];
        p_cb->rds_cond_value = p_req->cond[1];
        switch (p_req->cond[0]) {
            case 0:
                bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_WLINE, 1, BTA_FM_PLAIN);
                break;
            case 1:
                // Match and mask follow RDS block B, with the programme type in bits 5 to 9 and TP
                // in bit 10. Programme type 10 is matched as 10 << 5 = 0x140 under the mask 0x3E0.
                bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MATCH, (UINT16)(p_req->cond[1] << 5), BTA_FM_PLAIN);
                bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MASK, 0x3E0, BTA_FM_PLAIN);
                break;
            case 2:
                bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MATCH, 0x400, BTA_FM_PLAIN);
                bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MASK, 0x400, BTA_FM_PLAIN);
                break;
            default:
                APPL_TRACE_WARNING("unknown RDS search condition %d: searching without", p_req->cond[0]);
                p_cb->rds_sch = 0;
                break;
        }
    } else if (p_cb->dual_scan != 0x11) {
        // The request for a second pass is built without a condition, so rds_sch has to survive
        // from the first.
        p_cb->rds_sch = 0;
    }
    /* muted while searching; the shadow keeps the client's setting */
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(p_cb->aud_ctl0 | 2), BTA_FM_PLAIN);
    bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_METHOD, m, BTA_FM_PLAIN);
    if (m != 0) {
        bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_METHOD, 3, BTA_FM_PLAIN);
        bta_fm_vnd_cmd_read(I2C_FM_SEARCH_METHOD, 0, 1);
    }
    if (p_cb->snr_crit <= 31)
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_SNR, (UINT8)p_cb->snr_crit, BTA_FM_PLAIN);
    if (p_cb->cos_crit_set) bta_fm_vnd_cmd_write_1b(I2C_FM_REG_COS, p_cb->cos_crit, BTA_FM_PLAIN);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(p_cb->aud_ctl0 | 2), BTA_FM_PLAIN);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PRESET_MAX, p, BTA_FM_CHECKED);
    // Direction and threshold share this register, so a threshold has to stay below 0x80 or it
    // would change the direction bit.
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_CTL0, (UINT8)((p_cb->sch_mode & 0xF0) | p_cb->sch_rssi_thresh),
                            BTA_FM_CHECKED);
    return start;
}

// With a request the search is set up from scratch. With NULL, as bta_fm_proc_sch_evt() calls it,
// the search goes on from cur_freq and the settings in the control block.
void bta_fm_scan_freq(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT16 ev = p_msg ? p_msg->hdr.event : 0;
    BOOLEAN is_req = ev == BTA_FM_API_SFREQ_EVT || ev == BTA_FM_API_COMBO_SFREQ_EVT;
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    p_cb->status = BTA_FM_STATUS_OK;
    p_cb->pending_evt = BTA_FM_SEARCH_EVT;
    UINT16 start = 0;
    if (is_req) {
        if (ev == BTA_FM_API_COMBO_SFREQ_EVT) p_cb->combo_sch = 0;
        start =
            bta_fm_scan_init_param(p_cb, (const tBTA_FM_API_SEARCH*)p_msg, ev == BTA_FM_API_COMBO_SFREQ_EVT);
    }
    UINT16 off50 = (p_cb->dual_scan & 0x0F) == 1 ? 50 : 0;
    UINT16 base = p_cb->cur_freq;
    if (p_cb->region == 3) {
        start = (UINT16)(start - start % 100);
        base = (UINT16)(base - base % 100);
    }
    BOOLEAN range_check = TRUE;
    if (!is_req) {
        if (!p_cb->combo_sch) {
            if ((p_cb->dual_scan & 0xF0) == 0x10 && (p_cb->sch_mode & 0x0F) != 0) {
                /* the two passes alternate between the 100 kHz and the 50 kHz grid */
                if (p_cb->cur_freq % 100 == 0) {
                    // Each grid keeps the last frequency it reached, and the next step continues
                    // on the one that lags. Stopped at 23700 with dual_mark[1] at 23550, the next
                    // start is 23550 + 100 = 23650. This keeps the grids level, so that stations
                    // can be put in ascending order.
                    p_cb->dual_mark[0] = p_cb->cur_freq;
                    base = p_cb->cur_freq < p_cb->dual_mark[1] ? p_cb->cur_freq : p_cb->dual_mark[1];
                } else {
                    p_cb->dual_mark[1] = p_cb->cur_freq;
                    base = p_cb->dual_mark[0] < p_cb->cur_freq ? p_cb->dual_mark[0] : p_cb->cur_freq;
                }
            }
            start = p_cb->sch_mode != 0 ? (UINT16)(base + 100) : (UINT16)(base - 100);
        } else {
            if ((bta_fm_in_range(p_cb, p_cb->cur_freq) && p_cb->multi_ch &&
                 (!(p_cb->sch_mode & 1) || p_cb->region == 3)) ||
                p_cb->rds_sch) {
                UINT16 step = bta_fm_sch_step[p_cb->scan_step / 16 ? 1 : 0];
                p_cb->cur_freq = (UINT16)(p_cb->cur_freq + bta_fm_sch_dir(p_cb) * step);
            }
            // At an edge the search goes on from the opposite one. The flag set here makes
            // bta_fm_pass_efreq() stop at the end frequency.
            if (p_cb->cur_freq <= r->low) {
                p_cb->cur_freq = r->high;
                p_cb->combo_sch |= BTA_FM_COMBO_WRAPPED;
            } else if (p_cb->cur_freq >= r->high) {
                p_cb->cur_freq = r->low;
                p_cb->combo_sch |= BTA_FM_COMBO_WRAPPED;
            }
            start = p_cb->cur_freq;
            range_check = FALSE;
        }
    }
    if (range_check) {
        // Seeks wrap round: one going up that would start above the band begins at its bottom.
        // Scans end there instead, with no further station.
        if (p_cb->sch_mode <= 0x80) {
            if (start < r->low || start > r->high)
                start = p_cb->sch_mode == 0x80 ? (UINT16)(r->low + off50) : (UINT16)(r->high - off50);
        } else if ((p_cb->sch_mode == 0x81 || p_cb->sch_mode == 0x82) && start > r->high) {
            p_cb->status = BTA_FM_STATUS_NO_STATION;
            bta_fm_report_now(p_cb);
            return;
        }
    }
    APPL_TRACE_EVENT("bta_fm_scan_freq() from freq [%d] ", start);
    if (start == 0) {
        p_cb->status = BTA_FM_STATUS_NO_STATION;
        bta_fm_report_now(p_cb);
        return;
    }
    p_cb->upd_flags &= (UINT8)~BTA_FM_UPD_MAINT;
    p_cb->vsc_flags |= BTA_FM_VSC_MASK_REWRITE;
    bta_fm_stop_timer(&p_cb->upd_timer);
    bta_fm_sch_tune_op(p_cb, 2, start);
}

void bta_fm_check_rds(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    APPL_TRACE_EVENT("check RDS match on the current channel");
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_SYS, 3, BTA_FM_PLAIN);
    bta_fm_vnd_cmd_read(I2C_FM_REG_FM_FREQ, 0, 2);
    // Conditions on programme type or TP wait for a block B match, condition 0 for RDS data as
    // such; the timeout event covers a station that brings neither.
    bta_fm_set_mask(p_cb->rds_cond_type != 0 ? BTA_FM_INTR_BBLK : BTA_FM_INTR_RDS, 0, BTA_FM_RDS_CHK_TOUT_EVT,
                    700);
}

void bta_fm_abort(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    APPL_TRACE_EVENT("bta_fm_abort pending_evt is %d", p_cb->pending_evt);
    if (p_cb->sch_mode == 0xFF) {
        APPL_TRACE_EVENT("bta_fm_abort do nothing here");
        return;
    }
    p_cb->abort_flag = 1;
    p_cb->status = BTA_FM_STATUS_ABORTED;
    if (p_cb->vsc_flags & BTA_FM_VSC_TUNING) {
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 0, BTA_FM_CHECKED);
    } else {
        /* waiting for an RDS check: its timer must not continue the search afterwards */
        bta_fm_stop_timer(&p_cb->flag_timer);
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 0, BTA_FM_LAST);
    }
}

/* The search is dropped before it starts and answered as aborted; any other held request
 * stays held (an abort has nothing to stop there). */
void bta_fm_abort_held(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    const UINT16 held = p_cb->queued_msg.hdr.event;
    if (!p_cb->queued || (held != BTA_FM_API_SFREQ_EVT && held != BTA_FM_API_COMBO_SFREQ_EVT)) return;
    APPL_TRACE_EVENT("bta_fm_abort_held: the held search is dropped");
    // Freed before the callback, so that a request made from inside it does not meet the dropped
    // search.
    p_cb->queued = 0;
    if (p_cb->p_cback == NULL) return;
    tBTA_FM_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = BTA_FM_STATUS_ABORTED;
    d.chnl.rssi = p_cb->rssi;
    d.chnl.freq = BTA_FM_CODE_TO_FREQ(p_cb->cur_freq);
    p_cb->p_cback(BTA_FM_SEARCH_CMPL_EVT, &d);
}

/* Restores the audio unless the client muted it (or a held request will); TRUE when written. */
static BOOLEAN bta_fm_sch_restore_audio(tBTA_FM_CB* p_cb, UINT8 chk) {
    // The mute written at the search's start left aud_ctl0 alone, so bit 1 there is still the
    // client's own wish. A waiting mute request counts as well, or the audio would come on for a
    // moment in between.
    BOOLEAN mute_held = p_cb->queued && p_cb->queued_msg.hdr.event == BTA_FM_API_MUTE_EVT &&
                        p_cb->queued_msg.hdr.layer_specific != 0;
    if ((p_cb->aud_ctl0 & 2) || mute_held) {
        APPL_TRACE_EVENT("return audio ctrl %d", 0);
        return FALSE;
    }
    UINT16 v = (UINT16)(p_cb->aud_ctl0 & ~2);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, v, chk);
    APPL_TRACE_EVENT("return audio ctrl %d", v);
    return TRUE;
}

static void bta_fm_sch_tune_back(tBTA_FM_CB* p_cb) {
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    bta_fm_sch_restore_audio(p_cb, BTA_FM_PLAIN);
    APPL_TRACE_EVENT("Tune back sch_freq = %d cur_freq = %d", p_cb->sch_freq, p_cb->cur_freq);
    UINT16 target;
    // Order of choice: the recorded stop if it lies in the band, then a station frequency
    // corrected by its offset, then the band edge in the search direction, high for up and low for
    // down.
    if (p_cb->sch_freq != 0 && bta_fm_in_region(p_cb, p_cb->sch_freq)) {
        target = p_cb->sch_freq;
    } else if (p_cb->station_freq >= 1800 && p_cb->station_freq <= 11000) {
        target = p_cb->station_freq;
        APPL_TRACE_EVENT("10khz scan, retune with offset : freq = %d", target);
    } else {
        target = (p_cb->sch_mode & 0xF0) == 0x80 ? r->high : r->low;
    }
    // Once cur_freq equals sch_freq, bta_fm_sch_behind() is FALSE, so a later completion does not
    // tune back again.
    p_cb->cur_freq = target;
    bta_fm_sch_tune_op(p_cb, 1, target);
}

static void bta_fm_sch_cmpl_act(tBTA_FM_CB* p_cb) {
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    p_cb->pending_evt = BTA_FM_SEARCH_CMPL_EVT;
    if (p_cb->rds_sch) {
        // Undoes the search condition: the mask is cleared, RDS data gathered meanwhile is read
        // out and the configured water line returns, so normal reception does not begin with the
        // search's data.
        bta_fm_vnd_cmd_write_2b(I2C_FM_REG_BB_MASK, 0, BTA_FM_PLAIN);
        bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, 0, 240);
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_WLINE, p_bta_fm_cfg->rds_wline, BTA_FM_PLAIN);
    }
    bta_fm_sch_restore_audio(p_cb, BTA_FM_CHECKED);
    UINT16 cur = p_cb->cur_freq;
    if (bta_fm_in_region(p_cb, cur) &&
        (p_cb->status != BTA_FM_STATUS_NO_STATION || cur == r->low || cur == r->high || p_cb->combo_sch)) {
        if (p_cb->dual_scan == 0x11 && p_cb->sch_status == 0 && p_cb->sch_freq != 0 &&
            bta_fm_sch_behind(p_cb)) {
            bta_fm_sch_tune_back(p_cb);
            return;
        }
        if (p_cb->station_freq < 1800 || p_cb->station_freq > 11000 || p_cb->status != BTA_FM_STATUS_OK) {
            // The end frequency is tested on its own because bta_fm_pass_efreq() is FALSE there
            // after a wrap. A search up from 40000 to 30000 that stopped at 31000 after the wrap
            // takes the other branch and is tuned to 30000.
            if (bta_fm_pass_efreq(p_cb, cur) || cur == p_cb->combo_end) {
                if (p_cb->status == BTA_FM_STATUS_OK) {
                    p_cb->upd_flags |= BTA_FM_UPD_MAINT;
                    bta_fm_update_maint(p_cb, p_cb->intr_mask);
                }
                if (!bta_fm_sch_restore_audio(p_cb, BTA_FM_LAST)) {
                    APPL_TRACE_EVENT("really finish");
                    // Nothing was written, so no command completion will come to close the search;
                    // the event is posted by hand.
                    p_cb->pending_evt |= 0x80;
                    bta_fm_post_msg(BTA_FM_VSC_CMPL_EVT, NULL);
                }
            } else {
                /* the end was passed after the band edge wrapped: go back to it */
                p_cb->pending_evt = BTA_FM_SEARCH_EVT;
                APPL_TRACE_EVENT("go one more time cur_freq %d, start %d, end %d", cur, p_cb->combo_start,
                                 p_cb->combo_end);
                bta_fm_sch_tune_op(p_cb, 1, p_cb->combo_end);
            }
            return;
        }
    }
    bta_fm_sch_tune_back(p_cb);
}

void bta_fm_proc_sch_evt(tBTA_FM_CB* p_cb) {
    if (p_cb->combo_sch) {
        BOOLEAN in = bta_fm_in_range(p_cb, p_cb->cur_freq);
        APPL_TRACE_EVENT("bta_fm_proc_sch_evt in_range = %d p_cb->combo_sch= %02x", in, p_cb->combo_sch);
        if (in && !p_cb->abort_flag &&
            ((p_cb->status == BTA_FM_STATUS_NO_STATION && !(p_cb->combo_sch & BTA_FM_COMBO_WRAPPED)) ||
             (p_cb->multi_ch && bta_fm_pass_efreq(p_cb, p_cb->cur_freq)))) {
            bta_fm_scan_freq(p_cb, NULL);
            return;
        }
        APPL_TRACE_EVENT("search finished");
    } else if (p_cb->status < BTA_FM_STATUS_NO_STATION || p_cb->dual_scan == 0x10) {
        if ((p_cb->sch_mode == 0x81 || p_cb->sch_mode == 0x82) && !p_cb->abort_flag) {
            // This is reached with dual_scan at 0x10, so one grid has run out; 0x11 lets the scan
            // finish the other and ends it the next time no station comes.
            if (p_cb->status >= BTA_FM_STATUS_NO_STATION) p_cb->dual_scan |= 1;
            bta_fm_scan_freq(p_cb, NULL);
            return;
        }
        if (p_cb->dual_scan == 0x10 && !p_cb->abort_flag) {
            APPL_TRACE_EVENT("FM Dual scan starts! ");
            // Must be set before the call: 0x11 makes the set-up start from saved_freq and keep
            // rds_sch.
            p_cb->dual_scan |= 1;
            tBTA_FM_API_SEARCH req;
            memset(&req, 0, sizeof req);
            req.hdr.event = BTA_FM_API_SFREQ_EVT;
            req.scn_mode = p_cb->sch_mode;
            req.rssi_thresh = p_cb->sch_rssi_thresh;
            bta_fm_scan_freq(p_cb, (tBTA_FM_MSG*)&req);
            return;
        }
    }
    bta_fm_sch_cmpl_act(p_cb);
}

void bta_fm_decode_station(tBTA_FM_CB* p_cb, const UINT8* p, UINT16 len) {
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    UINT16 rec = p_cb->sch_method == 3 ? 5 : 4;
    UINT16 done = 0;
    BOOLEAN end_inside = p_cb->combo_sch && p_cb->combo_end != r->low && p_cb->combo_end != r->high;
    for (UINT16 i = 0; i + rec <= len && done < 48; i = (UINT16)(i + rec)) {
        const UINT8* q = p + i;
        BOOLEAN zero = TRUE;
        for (UINT16 k = 0; k < rec; k++)
            if (q[k] != 0) zero = FALSE;
        if (zero) break;
        UINT16 code = (UINT16)(q[0] | (q[1] << 8));
        // Turns the negative level byte into its magnitude: 0x9C, which is -100, keeps 0x1C = 28
        // and gives 100.
        UINT8 rssi = (UINT8)(128 - (q[2] & 0x7F));
        INT8 cos = (INT8)q[3];
        INT8 snr = rec == 5 ? (INT8)q[4] : 0;
        // Codes below 11001 are corrected by the offset, so 9810 with -3 becomes 9807, and are
        // kept in station_freq for bta_fm_sch_tune_back(). Other codes clear it, so the last
        // record read decides.
        if (code < 11001) {
            code = (UINT16)(code + cos);
            p_cb->station_freq = code;
            APPL_TRACE_DEBUG("Ajust FM channel for 10KHz slot freq = %d COS = [%d]", code, cos);
        } else {
            p_cb->station_freq = 0;
        }
        if (end_inside && !bta_fm_pass_efreq(p_cb, code)) break;
        done++;
        tBTA_FM_EVT_DATA d;
        memset(&d, 0, sizeof d);
        d.scan.rssi = rssi;
        d.scan.freq = BTA_FM_CODE_TO_FREQ(code);
        d.scan.offset = cos;
        d.scan.snr = snr;
        APPL_TRACE_EVENT("scan found channel[%d] = %d rssi = [%d] snr = [%d]", done - 1, d.scan.freq, rssi,
                         snr);
        if (p_cb->p_cback) p_cb->p_cback(BTA_FM_SEARCH_EVT, &d);
    }
    if (done == 0) p_cb->status = BTA_FM_STATUS_NO_STATION;
}

BOOLEAN bta_fm_chnl_cback(tBTA_FM_CB* p_cb, UINT8 evt, tBTA_FM_EVT_DATA* d) {
    d->scan.rssi = p_cb->rssi;
    d->scan.freq = BTA_FM_CODE_TO_FREQ(p_cb->cur_freq);
    if (p_cb->status > 1 && evt == BTA_FM_AF_JMP_EVT) return FALSE;
    if (p_cb->region == 3 && evt == BTA_FM_SEARCH_EVT) return FALSE; /* the preset list reports */
    if (p_cb->sch_mode == 0x81 || p_cb->sch_mode == 0x82) {
        if (p_cb->sch_freq != 0) {
            // Merges the two grids in ascending order by holding one station back. With 23700
            // held, a good stop at 23650 is reported directly; a stop at 23750 hands out 23700 and
            // is held in its place.
            if (p_cb->cur_freq <= p_cb->sch_freq || p_cb->sch_status != 0) return p_cb->status == 0;
            d->scan.rssi = p_cb->sch_rssi;
            d->scan.freq = BTA_FM_CODE_TO_FREQ(p_cb->sch_freq);
            bta_fm_sch_record(p_cb);
            return TRUE;
        }
        if ((p_cb->dual_scan & 0xF0) == 0x10 && p_cb->sch_mode == 0x82) {
            bta_fm_sch_record(p_cb);
            return FALSE;
        }
        return p_cb->status == 0 && p_cb->sch_mode == 0x82;
    }
    BOOLEAN first_dual_seek =
        p_cb->dual_scan == 0x10 && !p_cb->combo_sch && (p_cb->sch_mode == 0x80 || p_cb->sch_mode == 0x00);
    if (first_dual_seek) {
        bta_fm_sch_record(p_cb);
        return FALSE;
    }
    if (p_cb->combo_sch) {
        if (!(p_cb->sch_mode & 1) && bta_fm_in_range(p_cb, p_cb->cur_freq) && p_cb->status == 0)
            return bta_fm_pass_efreq(p_cb, p_cb->cur_freq);
        return FALSE;
    }
    if (evt != BTA_FM_SEARCH_EVT) {
        memset(d, 0, sizeof *d);
        d->chnl.status = p_cb->status;
        d->chnl.rssi = p_cb->rssi;
        d->chnl.freq = BTA_FM_CODE_TO_FREQ(p_cb->cur_freq);
        return TRUE;
    }
    if (p_cb->dual_scan == 0x11 && p_cb->sch_status == 0 && p_cb->sch_freq != 0 && bta_fm_sch_behind(p_cb)) {
        // The first pass's station wins even when the second found none, so the status is set to
        // success here. bta_fm_sch_cmpl_act() applies the same test and tunes to that station.
        p_cb->status = 0;
        d->scan.rssi = p_cb->sch_rssi;
        d->scan.freq = BTA_FM_CODE_TO_FREQ(p_cb->sch_freq);
        return TRUE;
    }
    return p_cb->status == 0;
}
