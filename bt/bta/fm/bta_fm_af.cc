/* Alternative-frequency following: the reception filters and the jump decision, the
 * attempts on the alternatives with their ranking by how they failed, the margins that
 * hold decisions off; and the noise-floor scan with its estimate. Stack task, except the
 * margin setters, which callers use from their own threads: the margin state has a lock. */
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "bt_trace.h"
#include "bta_fm_int.h"

// Error levels are per mille times 8192: a faulty triple counts 1000 (8192000), the filter starts
// at 300 (2457600), and a jump needs more than 600 (0x4B0000 = 4915200). The fine scale keeps the
// filter's shift from swallowing small changes.
#define BTA_FM_BER_ERR 8192000u
#define BTA_FM_BER_START 2457600u
#define BTA_FM_BER_JUMP 0x4B0000u
#define BTA_FM_AF_SNR_THRESH 8
#define BTA_FM_AF_SNR_TOLERANCE 5

/* jump_state */
#define BTA_FM_JS_CLOSED 0x80
// Set once the tune to the alternative is queued, so that a second pause event does not start the
// same jump again.
#define BTA_FM_JS_ISSUED 0x40
// While this is set, bta_fm_af_abort leaves flag_timer running.
#define BTA_FM_JS_SETTLE 0x20

static std::mutex bta_fm_margin_lock;
// Filled by position, so it depends on the field order: success margin 10, first failure 10, later
// failures 180, no hold running, both counters zero, margins after failures enabled.
static tBTA_FM_MARGIN bta_fm_margin = {10, 10, 180, 0, 0, 0, 0};

// The copy is taken under the lock, so its fields belong together, but it can be stale as soon as
// it is returned. The mutex is not recursive: do not call this while holding it.
tBTA_FM_MARGIN bta_fm_margin_state(void) {
    std::lock_guard<std::mutex> g(bta_fm_margin_lock);
    return bta_fm_margin;
}

// A hold that is already running goes on with the new count, because af_margin and af_fail_counter
// are left alone here.
void BTA_FmsetMargin(int count, int first_margin, int second_margin) {
    std::lock_guard<std::mutex> g(bta_fm_margin_lock);
    tBTA_FM_MARGIN* m = &bta_fm_margin;
    m->margin_cnt = count;
    m->af_margin_counter = count;
    m->first_fail = first_margin;
    m->second_fail = second_margin;
    // Two zero margins mean "do not hold off after a failure"; one of them being nonzero keeps the
    // failure margins in use.
    m->disable_in_failure = (first_margin == 0 && second_margin == 0) ? 1 : 0;
    APPL_TRACE_DEBUG("margin_success %d, margin_1st_fail %d, mrgin_2nd_fail %d", count, first_margin,
                     second_margin);
    if (m->disable_in_failure)
        APPL_TRACE_DEBUG("bta fm disable AF margin in case of AF failure");
    else
        APPL_TRACE_DEBUG("bta fm enable AF margin in case of AF failure");
}

// Ends a running hold and forgets earlier failures, so the next failed round uses first_fail again
// instead of second_fail.
void BTA_FMclearMargin(void) {
    std::lock_guard<std::mutex> g(bta_fm_margin_lock);
    bta_fm_margin.af_margin = 0;
    bta_fm_margin.af_margin_counter = bta_fm_margin.margin_cnt;
    bta_fm_margin.af_fail_counter = 0;
}

static void bta_fm_set_af_margin(UINT8 on) {
    std::lock_guard<std::mutex> g(bta_fm_margin_lock);
    bta_fm_margin.af_margin = on;
}

/* ---- switching AF following ---- */

static void bta_fm_af_clear(tBTA_FM_AF_CB* af) {
    // The timer entry is carried across the memset, since wiping it would destroy the timer's own
    // bookkeeping. Every other field returns to zero.
    tGKI_TIMER_LIST_ENTRY ber = af->ber_timer;
    memset(af, 0, sizeof *af);
    af->ber_timer = ber;
}

// p_af is a packed record, read only when switching on: PI code at byte 0, count at 2, types from
// 4, frequencies from 30 (low byte first), thresholds at 80 to 82. Switching off leaves the list
// and filters in place; the next switch-on wipes them.
void bta_fm_af_switch(tBTA_FM_CB* p_cb, BOOLEAN on, const UINT8* p_af) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    if (on) {
        APPL_TRACE_EVENT("turn ON AF timer");
        bta_fm_stop_timer(&af->ber_timer);
        bta_fm_af_clear(af);
        const UINT8* q = p_af;
        UINT16 pi, n;
        STREAM_TO_UINT16(pi, q);
        STREAM_TO_UINT16(n, q);
        APPL_TRACE_EVENT("AF num = %d", n);
        const UINT8* types = q;
        const UINT8* freqs = p_af + 30;
        // Looks at no more than 24 record entries, whatever count the record claims, and packs
        // those of type 1 together. With types 1, 0, 1 the first and third frequencies become
        // entries 0 and 1, and num_af is 2.
        for (UINT16 i = 0; i < n && i < BTA_FM_MAX_AF; i++) {
            if (types[i] != 1) continue;
            af->af_type[af->num_af] = 1;
            af->af_freq[af->num_af++] = (UINT16)(freqs[2 * i] | (freqs[2 * i + 1] << 8));
        }
        // A zero threshold byte selects a default: the search threshold for RSSI, 8 for SNR and 5
        // samples for the tolerance.
        af->rssi_thresh = p_af[80] ? p_af[80] : p_cb->sch_rssi_thresh;
        af->snr_thresh = p_af[81] ? p_af[81] : BTA_FM_AF_SNR_THRESH;
        af->snr_tolerance = p_af[82] ? p_af[82] : BTA_FM_AF_SNR_TOLERANCE;
        APPL_TRACE_EVENT("AF snr_threshold %d, snr_tolerance %d", af->snr_thresh, af->snr_tolerance);
        af->pi_code = pi;
        // The whole list counts as untried at the start of a round.
        af->last_unsorted = (UINT8)af->num_af;
        af->filtered_rssi = 0;
        af->filtered_ber = BTA_FM_BER_START;
        p_cb->upd_flags |= BTA_FM_UPD_AF;
        if (!p_cb->upd_timer.active) bta_fm_update_maint(p_cb, 0);
    } else {
        APPL_TRACE_EVENT("turn off AF timer");
        p_cb->upd_flags &= (UINT8)~BTA_FM_UPD_AF;
        bta_fm_stop_timer(&af->ber_timer);
        // The update timer is shared, so it keeps running when exactly maintenance and
        // notification still need it.
        if (p_cb->upd_flags != (BTA_FM_UPD_MAINT | BTA_FM_UPD_NOTIF)) bta_fm_stop_timer(&p_cb->upd_timer);
    }
    p_cb->pending_evt |= 0x80;
}

/* ---- reception quality ---- */

BOOLEAN bta_fm_filter_signal(tBTA_FM_CB* p_cb, UINT8 rssi, INT8 snr) {
    // Returns TRUE for weak reception. Each call also folds the sample into the running average,
    // so calling it twice for one sample counts that sample twice.
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    // The first nonzero SNR switches the filter to SNR until the state is cleared; from then on a
    // reading of 0 is a real, bad sample and not a missing one.
    if (snr != 0 || af->snr_valid) {
        UINT32 t = (UINT32)af->snr_thresh * 100;
        if (!af->snr_valid || af->filtered_snr == 0) af->filtered_snr = t;
        af->snr_valid = 1;
        UINT32 s = snr > 0 ? (UINT32)snr * 100 : 0;
        // Half old, half new, in hundredths. With threshold 8 the average starts at 800; an SNR of
        // 4 gives (400 + 800) / 2 = 600, which is weak, and a following 12 gives 900, which is
        // good again.
        af->filtered_snr = (s + af->filtered_snr) >> 1;
        APPL_TRACE_DEBUG("Filtered SNR = %d thresh = %d ! cur_snr = %d", af->filtered_snr, t, snr);
        return af->filtered_snr < t;
    }
    UINT32 t = (UINT32)af->rssi_thresh * 100;
    if (af->filtered_rssi == 0) af->filtered_rssi = t;
    // RSSI moves slowly, by one sixteenth per sample. With threshold 105 the average starts at
    // 10500, and a reading of 121 gives (12100 + 157500) / 16 = 10600, just past the threshold.
    af->filtered_rssi = ((UINT32)rssi * 100 + 15 * af->filtered_rssi) >> 4;
    APPL_TRACE_DEBUG("Filtered RSSI = %d thresh = %d ! cur_rssi = %d", af->filtered_rssi, t, rssi);
    return af->filtered_rssi > t; /* a larger level is a weaker signal */
}

// Asks for a jump only after a run of weak samples, and not while a margin holds decisions off.
// One good filtered result sets the run back to zero.
BOOLEAN bta_fm_af_jump_decision(tBTA_FM_CB* p_cb, UINT8 rssi, INT8 snr) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    APPL_TRACE_DEBUG("bta_fm_af_jump_decision current CH's rssi %d, snr %d", rssi, snr);
    {
        std::lock_guard<std::mutex> g(bta_fm_margin_lock);
        tBTA_FM_MARGIN* m = &bta_fm_margin;
        if (m->af_margin) {
            // The call that finds the counter at 1 ends the hold and goes on to judge its own
            // sample. A margin of 10 therefore swallows nine calls, and the tenth decides.
            // Swallowed samples do not reach the filter.
            INT32 was = m->af_margin_counter--;
            if (was != 1) {
                APPL_TRACE_DEBUG("11 af_margin_counter is %d", m->af_margin_counter);
                return FALSE;
            }
            APPL_TRACE_DEBUG("22 af_margin_counter is %d", m->af_margin_counter);
            m->af_margin = 0;
            m->af_margin_counter = m->margin_cnt;
        } else {
            APPL_TRACE_DEBUG("af_margin is not set");
        }
    }
    if (!bta_fm_filter_signal(p_cb, rssi, snr)) {
        af->below_cnt = 0;
        return FALSE;
    }
    UINT8 n = af->below_cnt;
    // Stops at 255 so the 8-bit count cannot wrap to zero and restart the run.
    if (n < 255) af->below_cnt = (UINT8)(n + 1);
    APPL_TRACE_DEBUG("[%d] below threshold filtered RSSI samples", af->below_cnt);
    // n is the count before this sample, hence n + 1. With the default tolerance of 5, the fifth
    // weak sample in a row asks for the jump.
    if (af->snr_valid && n + 1 >= af->snr_tolerance) return TRUE;
    // Without SNR the run must be longer: n = 9 means this is the tenth weak sample.
    return n >= 9 && n < 255;
}

BOOLEAN bta_fm_af_ber_jump(tBTA_FM_CB* p_cb, const UINT8* p, UINT16 len) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    // Triples that arrive during a hold are dropped, so the error average stands still until the
    // hold ends.
    if (bta_fm_margin_state().af_margin) {
        APPL_TRACE_DEBUG("bta_fm_af_ber_jump return FALSE, need to wait till margin is FLASE");
        return FALSE;
    }
    if (len >= 3) {
        UINT32 err = 0;
        // Only the first byte of each triple is examined, where bits 2 and 3 flag an error. One or
        // two leftover bytes are ignored, and fewer than three bytes leave the old average to
        // decide.
        for (UINT16 i = 0; i + 3 <= len; i = (UINT16)(i + 3)) {
            UINT32 e = ((p[i] >> 2) & 3) != 0 ? BTA_FM_BER_ERR : 0;
            if (e) err++;
            // Each triple weighs 1/64. From the starting 300, 36 faulty triples in a row are
            // needed to pass 600. The product stays below 2^32, since 64 * 8192000 is 524288000.
            af->filtered_ber = (63 * af->filtered_ber + e) >> 6;
        }
        APPL_TRACE_DEBUG("err = %d scale_filtered_ber = %d", err, af->filtered_ber / 8192);
    }
    return af->filtered_ber > BTA_FM_BER_JUMP;
}

/* ---- the attempts ---- */

static void bta_fm_rank_af_list(tBTA_FM_CB* p_cb, UINT8 code) {
    // Moves the entry just tried from the front to its place among the failures: code 1 first,
    // then code 2, then the rest. From A B C D, A failing with 0 gives B C D A, B with 1 gives C D
    // B A, C with 2 gives D B C A, and D with 0 gives B C A D.
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    if (af->num_af == 0) return;
    int n;
    switch (code) {
        case 1:
            n = af->last_rssi_idx;
            // No code 1 failure is filed yet, so the group opens right behind the untried entries
            // that remain.
            if (n == 0) {
                n = af->last_unsorted - 1;
                af->last_rssi_idx = (UINT8)(n < 0 ? 0 : n);
            }
            break;
        case 2:
            n = af->last_oshi_idx;
            if (n == 0) {
                n = af->last_rssi_idx < af->last_unsorted ? af->last_unsorted - 1 : af->last_rssi_idx;
                af->last_oshi_idx = (UINT8)(n < 0 ? 0 : n);
            }
            // The entry lands behind the code 1 group, so that group slides one place towards the
            // front.
            if (af->last_rssi_idx) af->last_rssi_idx--;
            break;
        default:
            n = af->num_af - 1;
            if (af->last_rssi_idx) af->last_rssi_idx--;
            if (af->last_oshi_idx) af->last_oshi_idx--;
            break;
    }
    if (n < 0) n = 0;
    // Keeps n within the list, so the two memmove calls read no further than the last entry.
    if (n >= af->num_af) n = af->num_af - 1;
    UINT16 f = af->af_freq[0];
    UINT8 t = af->af_type[0];
    memmove(&af->af_freq[0], &af->af_freq[1], (size_t)n * sizeof af->af_freq[0]);
    memmove(&af->af_type[0], &af->af_type[1], (size_t)n);
    af->af_freq[n] = f;
    af->af_type[n] = t;
    if (af->last_unsorted) af->last_unsorted--;
    APPL_TRACE_DEBUG("last unsorted = %d", af->last_unsorted);
    APPL_TRACE_DEBUG("p_cb->last_rssi_idx = %d", af->last_rssi_idx);
    APPL_TRACE_DEBUG("p_cb->last_oshi_idx = %d", af->last_oshi_idx);
}

static void bta_fm_af_w4_pause(tBTA_FM_CB* p_cb) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    APPL_TRACE_DEBUG("__________ bta_fm_af_w4_pause");
    // Prepares one attempt: PI code and thresholds first, then the pause interrupt, then the hold,
    // which stops new jump decisions while this one is under way.
    p_cb->vsc_flags |= BTA_FM_VSC_MASK_REWRITE;
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_PI_MATCH, af->pi_code, BTA_FM_PLAIN);
    // All 16 PI bits are compared during the jump; bta_fm_jump_cmpl sets the mask back to 0.
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_PI_MASK, 0xFFFF, BTA_FM_PLAIN);
    APPL_TRACE_DEBUG("bta_fm_af_w4_pause rssi_thresh %d, cur snr %d", af->rssi_thresh, p_cb->snr);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_CTL0, af->rssi_thresh, BTA_FM_CHECKED);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_SNR, p_cb->snr ? (UINT8)p_cb->snr : BTA_FM_AF_SNR_THRESH,
                            BTA_FM_PLAIN);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_AUD_PAUS, 3, BTA_FM_PLAIN);
    bta_fm_set_mask(BTA_FM_INTR_AUD_PAUSE, 0, BTA_FM_AUD_PAUSE_EVT, 100);
    bta_fm_set_af_margin(1);
    /* the jump does not wait for a real pause */
    bta_fm_post_msg(BTA_FM_AUD_PAUSE_EVT, NULL);
}

void bta_fm_find_af(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    p_cb->pending_evt = BTA_FM_AF_JMP_EVT;
    APPL_TRACE_EVENT("af list number in the fm stack %d", af->num_af);
    // Nothing has been tried in this round, so the group ends left from the previous round no
    // longer apply.
    if (af->last_unsorted == af->num_af) af->last_rssi_idx = af->last_oshi_idx = 0;
    while (af->last_unsorted != 0) {
        APPL_TRACE_DEBUG("af_type = %d freq = %d", af->af_type[0], af->af_freq[0]);
        if (BTA_FM_FREQ_TO_CODE(af->af_freq[0]) != p_cb->cur_freq) {
            APPL_TRACE_EVENT("AF attempt to freq [0] = %d pi_code = [%04x]", af->af_freq[0], af->pi_code);
            p_cb->status = BTA_FM_STATUS_OK;
            af->jump_state = 0;
            bta_fm_af_w4_pause(p_cb);
            // Set once for the whole sequence, so later attempts do not repeat the write.
            // p_cb->aud_ctl0 keeps its old value, from which the bit is cleared at the end.
            if (!p_cb->af_muted) {
                bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(p_cb->aud_ctl0 | 2), BTA_FM_PLAIN);
                p_cb->af_muted = 1;
            }
            return;
        }
        APPL_TRACE_DEBUG("bta_fm_find_af ===> find duplicate frequency");
        // An entry for the current frequency goes to the end untried. Ranking also lowers
        // last_unsorted, which is what makes the loop end.
        bta_fm_rank_af_list(p_cb, 0);
    }
    // Reached when every entry has been used up, or at once when the list is empty. jump_state 1
    // keeps bta_fm_jump_cmpl from asking for yet another attempt.
    p_cb->status = BTA_FM_STATUS_FAILED;
    af->jump_state = 1;
    p_cb->pending_evt |= 0x80;
    bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, NULL);
    // Taken only here, because bta_fm_af_w4_pause in the loop above takes the same lock itself.
    std::lock_guard<std::mutex> g(bta_fm_margin_lock);
    tBTA_FM_MARGIN* m = &bta_fm_margin;
    if (!m->disable_in_failure) {
        m->af_fail_counter++;
        // With the initial values the first failed round waits 10 decisions, and each later one
        // 180, until BTA_FMclearMargin resets the count.
        m->af_margin_counter = m->af_fail_counter == 1 ? m->first_fail : m->second_fail;
        APPL_TRACE_EVENT("af_fail_counter %d, af_margin_counter %d", m->af_fail_counter,
                         m->af_margin_counter);
    }
}

void bta_fm_af_jump(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    // The pause event posted by bta_fm_af_w4_pause may still arrive after an abort; code 16 stops
    // it from starting the tune.
    if (af->af_fail_code == 16) {
        APPL_TRACE_EVENT("AF jump aborted");
        return;
    }
    if (af->jump_state & BTA_FM_JS_ISSUED) return; /* a real pause after the posted one */
    p_cb->vsc_flags |= BTA_FM_VSC_MASK_REWRITE;
    bta_fm_stop_timer(&p_cb->flag_timer);
    // The frequency and the interrupt mask are queued before the tune command that relies on them.
    // The mask call also sets a limit of 15 seconds for an answer.
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AF_FREQ, BTA_FM_FREQ_TO_CODE(af->af_freq[0]), BTA_FM_PLAIN);
    bta_fm_set_mask(BTA_FM_INTR_TUNE | BTA_FM_INTR_SCH_FAIL, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 3, BTA_FM_CHECKED);
    af->jump_state |= BTA_FM_JS_ISSUED;
}

// Runs twice when the list is not empty. The first pass ranks the entry and either asks for the
// next attempt or closes the sequence with a tune to the current frequency; the second finds
// JS_CLOSED, reports and resets the state.
void bta_fm_jump_cmpl(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    APPL_TRACE_EVENT("bta_fm_jump_cmpl status = %d cmpl= %02x", p_cb->status, af->jump_state);
    if (af->jump_state & BTA_FM_JS_CLOSED) {
        // Makes the whole list untried again, so the next bta_fm_find_af begins a fresh round.
        af->last_unsorted = (UINT8)af->num_af;
        af->af_fail_code = 0;
        af->jump_state = 0;
        bta_fm_int_cmpl(p_cb, p_msg);
        bta_fm_post_msg(BTA_FM_AF_JUMP_CMPL_EVT, NULL);
        bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(p_cb->aud_ctl0 & ~2), BTA_FM_PLAIN);
        p_cb->af_muted = 0;
        return;
    }
    af->below_cnt = 0;
    if (af->last_unsorted != 0) bta_fm_rank_af_list(p_cb, af->af_fail_code);
    // The filter runs, and takes in the sample, only if the status is above 1 and jump_state is 0.
    // Good reception ends the sequence even when alternatives remain.
    if (p_cb->status > 1 && af->jump_state == 0 && bta_fm_filter_signal(p_cb, p_cb->rssi, p_cb->snr)) {
        bta_fm_post_msg(BTA_FM_AF_NEXT_ATMP_EVT, NULL);
        return;
    }
    af->jump_state |= BTA_FM_JS_CLOSED;
    p_cb->upd_flags |= BTA_FM_UPD_MAINT;
    bta_fm_update_maint(p_cb, p_cb->intr_mask);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_PI_MASK, 0, BTA_FM_LAST);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, (UINT16)(p_cb->aud_ctl0 & ~2), BTA_FM_PLAIN);
    p_cb->af_muted = 0;
    // With failure margins disabled the hold set for the attempt is lifted here; otherwise it
    // stays and runs down in bta_fm_af_jump_decision.
    if (bta_fm_margin_state().disable_in_failure) bta_fm_set_af_margin(0);
    if (af->num_af != 0) {
        UINT16 f = BTA_FM_CODE_TO_FREQ(p_cb->cur_freq);
        APPL_TRACE_EVENT("bta_fm_jump_cmpl :: Force-Tune to Current Freq = %d ", f);
        /* posted as the client's tune would be, but keeping the margins this failure set */
        tBTA_FM_MSG m;
        memset(&m, 0, sizeof m);
        // The frequency travels in the header field in 10 kHz units, for example code 34100 as
        // 9810.
        m.hdr.layer_specific = f;
        bta_fm_post_msg(BTA_FM_API_TFREQ_EVT, &m);
    }
}

void bta_fm_af_abort(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    tBTA_FM_AF_CB* af = &p_cb->af_cb;
    APPL_TRACE_EVENT("---- bta_fm_af_abort");
    if (af->jump_state & BTA_FM_JS_CLOSED) {
        /* the sequence already closes (its own force-tune waits behind it) */
        APPL_TRACE_EVENT("---- sequence already closing");
        return;
    }
    if (!(af->jump_state & BTA_FM_JS_SETTLE)) {
        APPL_TRACE_EVENT("---- kill audio pause timer");
        bta_fm_stop_timer(&p_cb->flag_timer);
    }
    if (!(af->jump_state & BTA_FM_JS_ISSUED)) bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, 0, BTA_FM_LAST);
    // Records the abort for two readers: code 16 stops bta_fm_af_jump, and a nonzero jump_state
    // rules out another attempt in bta_fm_jump_cmpl.
    p_cb->status = BTA_FM_STATUS_ABORTED;
    af->jump_state = 1;
    af->af_fail_code = 16;
}

/* ---- noise floor ---- */

void bta_fm_do_nfe(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    UINT8 level = (UINT8)p_msg->hdr.layer_specific;
    // The level sets how much of the band lies above the start. With low 8750 and high 10800,
    // level 0 starts at 10300, level 1 at 9775, and other values at 8750.
    UINT16 start = r->low;
    if (level == 1)
        start = (UINT16)(r->low + (r->high - r->low) / 2);
    else if (level == 0)
        start = (UINT16)(r->high - 500);
    APPL_TRACE_EVENT("NLE starting from frequency = %d", start);
    p_cb->pending_evt = BTA_FM_NFL_EVT;
    bta_fm_vnd_cmd_write_1b(I2C_FM_SEARCH_METHOD, 2, BTA_FM_PLAIN);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PRESET_MAX, 0, BTA_FM_CHECKED);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_CTL0, 0xB2, BTA_FM_CHECKED);
    bta_fm_sch_tune_op(p_cb, 2, start);
}

// Judges each sample by its two neighbours and averages those that look like noise. First and last
// samples have only one neighbour and are never taken, so fewer than three samples give the
// default 93.
UINT8 bta_fm_start_nfe(const UINT8* p, UINT16 count) {
    INT64 cnt = 0, sum = 0;
    BOOLEAN plateau = FALSE, hole = FALSE;
    // A start value far beyond real levels marks "no sample yet"; the pv < 0x55555555 test below
    // keeps it out of the sum.
    INT64 cur = 0x55555555, prev = 0x55555555, earlier = 0x55555555;
    for (UINT16 i = 0; i < count; i++) {
        // Turns the low seven bits into a positive level, larger being weaker: 0xA3 gives 128 - 35
        // = 93, for -93 dBm.
        INT64 level = 128 - (p[i] & 0x7F);
        APPL_TRACE_DEBUG("calculate noise floor for rssi[%d] = %d ", i, (int)level);
        earlier = prev;
        prev = cur;
        cur = level * 100;
        hole = FALSE;
        INT64 pv = prev, off = pv - 300;
        BOOLEAN take = FALSE;
        if (earlier < off && llabs(cur - pv) < 300) plateau = TRUE; /* fell by 3 dB and stays: noise */
        // The plateau ends because the next sample is stronger by more than 3 dB; its last point,
        // pv, still counts. Levels 70, 95, 96, 95, 72 yield 95, 96 and 95, and the result is 95.
        if (llabs(pv - earlier) < 300 && cur < off) {
            if (plateau) take = TRUE;
            plateau = hole = FALSE;
        }
        if (earlier < off && cur < off) { /* one weak point between stronger ones */
            hole = TRUE;
            plateau = FALSE;
        }
        if (plateau || hole) take = TRUE;
        APPL_TRACE_DEBUG("RSSI = %d plateau = %s hole = %s", (int)pv, plateau ? "TRUE" : "FALSE",
                         hole ? "TRUE" : "FALSE");
        /* only levels of -80 dBm and weaker are noise */
        if (take && pv >= 8000 && pv < 0x55555555 && (cnt == 0 || pv >= sum / cnt - 999)) {
            sum += pv;
            cnt++;
            APPL_TRACE_DEBUG("taking RSSI sample [%d] = %d", (int)cnt, (int)pv);
        }
    }
    if (cnt == 0) return 93;
    // Rounds down to whole dB: a mean of 9533 gives 93 plus 2, that is 95.
    UINT8 nf = (UINT8)(sum / cnt / 100);
    APPL_TRACE_DEBUG("finding sample# = %d noise floor = %d [%d]", (int)cnt, nf, (int)(sum / cnt));
    return nf;
}
