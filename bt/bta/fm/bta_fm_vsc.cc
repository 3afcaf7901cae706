/* The FM core's registers: the ring that keeps exactly one register command in flight,
 * the answers and their values, and the controller's interrupt. Stack task only; the two
 * HCI callbacks only post. */
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"
#include "bta_rds_api.h"
#include "btm_api.h"

/* ---- names ---- */

const char* bta_fm_dbg_reg_code(UINT8 reg) {
    // The result goes straight into %s traces, so an unlisted register yields a fixed string and
    // never NULL.
    switch (reg) {
        case 0x00:
            return "I2C_FM_REG_RDS_SYS";
        case 0x01:
            return "I2C_FM_REG_FM_CTRL";
        case 0x02:
            return "I2C_FM_REG_RDS_CTL0";
        case 0x04:
            return "I2C_FM_REG_AUD_PAUS";
        case 0x05:
            return "I2C_FM_REG_AUD_CTL0";
        case 0x06:
            return "I2C_FM_REG_AUD_CTL1";
        case 0x07:
            return "I2C_FM_REG_SCH_CTL0";
        case 0x08:
            return "I2C_FM_SEARCH_SNR";
        case 0x09:
            return "I2C_FM_REG_SCH_TUNE";
        case 0x0A:
            return "I2C_FM_REG_FM_FREQ";
        case 0x0B:
            return "I2C_FM_REG_FM_FREQ1";
        case 0x0C:
            return "I2C_FM_REG_AF_FREQ0";
        case 0x0D:
            return "I2C_FM_REG_AF_FREQ1";
        case 0x0E:
            return "I2C_FM_REG_CARRIER";
        case 0x0F:
            return "I2C_FM_REG_RSSI";
        case 0x10:
            return "I2C_FM_REG_FM_RDS_MSK";
        case 0x11:
            return "I2C_FM_REG_FM_RDS_MSK1";
        case 0x12:
            return "I2C_FM_REG_FM_RDS_FLAG";
        case 0x13:
            return "I2C_FM_REG_FM_RDS_FLAG1";
        case 0x14:
            return "I2C_FM_REG_RDS_WLINE";
        case 0x16:
            return "I2C_FM_REG_BB_MAC0";
        case 0x17:
            return "I2C_FM_REG_BB_MAC1";
        case 0x18:
            return "I2C_FM_REG_BB_MSK0";
        case 0x19:
            return "I2C_FM_REG_BB_MSK1";
        case 0x1A:
            return "I2C_FM_REG_PI_MAC0";
        case 0x1B:
            return "I2C_FM_REG_PI_MAC1";
        case 0x1C:
            return "I2C_FM_REG_PI_MSK0";
        case 0x1D:
            return "I2C_FM_REG_PI_MSK1";
        case 0x28:
            return "I2C_FM_REG_RCV_ID";
        case 0x29:
            return "I2C_FM_REG_I2C_CFG";
        case 0x4D:
            return "I2C_FM_REG_PCM_ROUTE";
        case 0x80:
            return "I2C_FM_REG_RDS_DATA";
        case 0x90:
            return "I2C_FM_REG_AF_FAILURE";
        case 0xDE:
            return "I2C_FM_REG_COS";
        case 0xDF:
            return "I2C_FM_REG_SNR";
        case 0xF8:
            return "I2C_FM_REG_VOLUME_CTRL";
        case 0xF9:
            return "I2C_FM_REG_BLEND_MUTE";
        case 0xFB:
            return "I2C_FM_SEARCH_BOUNDARY";
        case 0xFC:
            return "I2C_FM_SEARCH_METHOD";
        case 0xFE:
            return "I2C_FM_REG_PRESET_MAX";
        case 0xFF:
            return "I2C_FM_REG_PRESET_STA";
        default:
            return "??? Uknown register ???";
    }
}

/* ---- the ring ---- */

static UINT8 bta_fm_q_inc(UINT8 i) {
    return (UINT8)((i + 1) % BTA_FM_VCMD_Q_SIZE);
}

// Three indices move round the ring in the order q_head, q_next, q_tail. Entries from q_head up to
// q_next were sent and await an answer, and those from q_next up to q_tail are still unsent. Empty
// therefore means neither kind is left.
BOOLEAN bta_fm_vcmd_empty(void) {
    return bta_fm_cb.q_head == bta_fm_cb.q_tail;
}

// Says that no sent command awaits its answer. Unsent entries may still be queued, so this can be
// TRUE while bta_fm_vcmd_empty() is FALSE.
BOOLEAN bta_fm_vcmd_no_pending(void) {
    return bta_fm_cb.q_head == bta_fm_cb.q_next;
}

// Counts sent and unsent entries together. Adding the size first keeps the difference from going
// negative after a wrap: were the size 16, head 14 and tail 2 would give (2 + 16 - 14) % 16 = 4.
static UINT8 bta_fm_vcmd_count(void) {
    return (UINT8)((bta_fm_cb.q_tail + BTA_FM_VCMD_Q_SIZE - bta_fm_cb.q_head) % BTA_FM_VCMD_Q_SIZE);
}

// chk_type packs what the answer handler needs to know: bits 4 to 6 hold the data length, and the
// other bits say whether it is a read, whether the answer is checked and whether it ends the
// operation.
static BOOLEAN bta_fm_vcmd_enq(UINT8 reg, const UINT8* data, UINT8 chk_type) {
    tBTA_FM_CB* p_cb = &bta_fm_cb;
    // One slot stays unused, because a completely filled ring would have q_tail equal to q_head
    // and look empty.
    if (bta_fm_q_inc(p_cb->q_tail) == p_cb->q_head) {
        /* cannot happen with the ring sized for the largest operation; never overwrite */
        APPL_TRACE_ERROR("EnQ i2c= [%s]: ring full, command dropped", bta_fm_dbg_reg_code(reg));
        return FALSE;
    }
    tBTA_FM_VCMD* e = &p_cb->vcmd_q[p_cb->q_tail];
    // Four bytes are copied whatever the length, so data must point to at least four readable
    // bytes; the write and read helpers pad theirs with zeros.
    memcpy(e->data, data, 4);
    e->i2c = reg;
    e->chk_type = chk_type;
    APPL_TRACE_DEBUG("EnQ q[%d] i2c= [%s] chk_type = [0x%02x] data_len = [%d]", p_cb->q_tail,
                     bta_fm_dbg_reg_code(reg), chk_type, (chk_type >> 4) & 7);
    p_cb->q_tail = bta_fm_q_inc(p_cb->q_tail);
    return TRUE;
}

/* The entry at q_next; FALSE when every entry was sent. */
static BOOLEAN bta_fm_vcmd_qhead(UINT8* p_reg, UINT8* p_is_read, UINT8* p_len, UINT8* p_data) {
    tBTA_FM_CB* p_cb = &bta_fm_cb;
    if (p_cb->q_next == p_cb->q_tail) return FALSE;
    tBTA_FM_VCMD* e = &p_cb->vcmd_q[p_cb->q_next];
    *p_reg = e->i2c;
    *p_is_read = e->chk_type & BTA_FM_CHK_READ;
    *p_len = (UINT8)((e->chk_type >> 4) & 7);
    memcpy(p_data, e->data, 4);
    APPL_TRACE_DEBUG("QNext q[%d] i2c= [%s] chk_type = [0x%02x] length= %d", p_cb->q_next,
                     bta_fm_dbg_reg_code(e->i2c), e->chk_type, *p_len);
    // Moving q_next while q_head stays put is what marks this entry as in flight.
    p_cb->q_next = bta_fm_q_inc(p_cb->q_next);
    return TRUE;
}

// Takes the answered command off the ring. It refuses when nothing was sent, so an unsent entry at
// q_head cannot be removed by a stray answer.
static BOOLEAN bta_fm_vcmd_deq(UINT8* p_reg, UINT8* p_chk) {
    tBTA_FM_CB* p_cb = &bta_fm_cb;
    if (bta_fm_vcmd_empty() || bta_fm_vcmd_no_pending()) return FALSE;
    tBTA_FM_VCMD* e = &p_cb->vcmd_q[p_cb->q_head];
    *p_reg = e->i2c;
    *p_chk = e->chk_type;
    APPL_TRACE_DEBUG("DeQ q[%d] i2c= [%s] chk_type = [0x%02x]", p_cb->q_head, bta_fm_dbg_reg_code(e->i2c),
                     e->chk_type);
    p_cb->q_head = bta_fm_q_inc(p_cb->q_head);
    APPL_TRACE_DEBUG("DeQ adjusted head = %d # of cmd in Q ==> [%d]", p_cb->q_head, bta_fm_vcmd_count());
    return TRUE;
}

/* register of the command awaiting its answer, or -1 */
static int bta_fm_vcmd_pending(void) {
    // The result is an int so that -1 stays distinct from every register number, 0xFF included.
    if (bta_fm_vcmd_empty() || bta_fm_vcmd_no_pending()) return -1;
    return bta_fm_cb.vcmd_q[bta_fm_cb.q_head].i2c;
}

// Builds the vendor command as register, read/write byte, then data. For a read the data is the
// single count byte stored by bta_fm_vnd_cmd_read().
static void bta_fm_snd_vendor_cmd(UINT8 reg, const UINT8* data, UINT8 is_read, UINT8 length) {
    UINT8 blend[8];
    if (reg == I2C_FM_REG_BLEND_MUTE) {
        /* the entry has room for 4 bytes: the 8 parameters come from the control block */
        memcpy(blend, bta_fm_cb.blend_params, 8);
        data = blend;
        length = 8;
    }
    UINT8* p = (UINT8*)GKI_getbuf((UINT16)(length + 4));
    if (p == NULL) return;
    p[0] = reg;
    p[1] = is_read;
    memcpy(p + 2, data, length);
    APPL_TRACE_DEBUG("%s i2c = [%s] length =%d", is_read ? "read" : "write", bta_fm_dbg_reg_code(reg),
                     length);
    // The parameter length covers the two leading bytes too: a two-byte write sends 4, and the
    // blend register sends 10. The answer comes back through bta_fm_i2c_cback().
    BTM_VendorSpecificCommand(BTA_FM_VSC_OPCODE, (UINT8)(length + 2), p, bta_fm_i2c_cback);
    GKI_freebuf(p);
}

// Does nothing when every entry was sent. It does not check for a command in flight, so callers
// must first see bta_fm_vcmd_no_pending() return TRUE or two commands would be outstanding.
void bta_fm_vcmd_send_next(void) {
    UINT8 reg, is_read, len, data[4];
    if (bta_fm_vcmd_qhead(&reg, &is_read, &len, data))
        bta_fm_snd_vendor_cmd(reg, data, is_read, is_read ? 1 : len);
}

/* Enqueue, then send at once only when nothing awaited an answer before. */
static void bta_fm_vcmd_issue(UINT8 reg, const UINT8* data, UINT8 chk_type) {
    // With a command in flight the new entry just waits; bta_fm_vsc_cmpl() sends it once the
    // earlier answers are in.
    BOOLEAN idle = bta_fm_vcmd_no_pending();
    if (!bta_fm_vcmd_enq(reg, data, chk_type)) return;
    if (idle) bta_fm_vcmd_send_next();
}

// chk carries the check bits alone. The length is added here as 0x10, one byte, so chk must leave
// bits 4 to 6 clear.
void bta_fm_vnd_cmd_write_1b(UINT8 reg, UINT8 value, UINT8 chk) {
    UINT8 d[4] = {value, 0, 0, 0};
    bta_fm_vcmd_issue(reg, d, (UINT8)(chk | 0x10));
}

// The value goes out low byte first: 0x1234 is stored as 34 12, with 0x20 in chk_type for two
// bytes.
void bta_fm_vnd_cmd_write_2b(UINT8 reg, UINT16 value, UINT8 chk) {
    UINT8 d[4] = {(UINT8)value, (UINT8)(value >> 8), 0, 0};
    bta_fm_vcmd_issue(reg, d, (UINT8)(chk | 0x20));
}

// Both limits share one four-byte entry, high limit first and each low byte first: high 0x2A30 and
// low 0x2166 become 30 2A 66 21.
void bta_fm_write_search_boundary(UINT16 high, UINT16 low, UINT8 chk) {
    UINT8 d[4] = {(UINT8)high, (UINT8)(high >> 8), (UINT8)low, (UINT8)(low >> 8)};
    bta_fm_vcmd_issue(I2C_FM_SEARCH_BOUNDARY, d, (UINT8)(chk | 0x40));
}

// Queues a read of count bytes. Bit 0x80 of flags is passed on, while bit 0x08 works in reverse:
// setting it leaves 0x08 out of the entry. So flags 0 gives chk_type 0x19, and flags 0x88 gives
// 0x91.
void bta_fm_vnd_cmd_read(UINT8 reg, UINT8 flags, UINT8 count) {
    UINT8 d[4] = {count, 0, 0, 0};
    bta_fm_vcmd_issue(reg, d, (UINT8)(0x10 | (flags & 0x80) | ((flags & 0x08) ? 1 : 9)));
}

// Reads the flag register before writing the mask, so that flags left from earlier are fetched and
// ignored instead of being taken for the new operation's interrupt.
void bta_fm_set_mask(UINT16 mask, UINT8 chk, UINT16 timeout_evt, INT32 ms) {
    // Must be set before the read is queued: bta_fm_check_intp_evt() clears it on the next flag
    // answer and posts nothing for that answer.
    bta_fm_cb.vsc_flags |= BTA_FM_VSC_FIRST_FLAG;
    bta_fm_vnd_cmd_read(I2C_FM_REG_FM_RDS_FLAG, 0, 2);
    // The check bit is forced on because bta_fm_proc_vsc() clears BTA_FM_VSC_MASK_REWRITE only for
    // a checked mask write.
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_RDS_MSK, mask, (UINT8)(chk | BTA_FM_CHK));
    // A zero chk means the operation does not end with this write, so a timer bounds the wait.
    // bta_fm_proc_vse() stops it when the interrupt arrives.
    if (chk == 0) bta_fm_start_timer(&bta_fm_cb.flag_timer, timeout_evt, ms);
}

// p_copy may be NULL for a bare event; otherwise it must point to a whole tBTA_FM_MSG, since that
// full size is read. The event is stored after the copy, so it replaces the one in the source.
// With no buffer the event is dropped silently.
void bta_fm_post_msg(UINT16 event, const void* p_copy) {
    tBTA_FM_MSG* p = (tBTA_FM_MSG*)GKI_getbuf(sizeof(tBTA_FM_MSG));
    if (p == NULL) return;
    if (p_copy != NULL)
        memcpy(p, p_copy, sizeof *p);
    else
        memset(p, 0, sizeof *p);
    p->hdr.event = event;
    bta_sys_sendmsg(p);
}

void bta_fm_get_chipversion(tBTA_FM_CB* p_cb) {
    UINT8 v[8];
    // Bytes 6 and 7 are the subversion, low byte first: 0E 22 gives 0x220E. When the read fails,
    // chip_subver keeps its old value.
    if (BTM_ReadLocalVersion(v) == 0) p_cb->chip_subver = (UINT16)(v[6] | (v[7] << 8));
}

/* ---- HCI callbacks: only post ---- */

void bta_fm_i2c_cback(tBTM_VSC_CMPL* p) {
    // The buffer has the size of the general message, not of the smaller view used here, because
    // the handlers receive it as a tBTA_FM_MSG.
    tBTA_FM_VSC_MSG* m = (tBTA_FM_VSC_MSG*)GKI_getbuf(sizeof(tBTA_FM_MSG));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_FM_VSC_EVT;
    m->opcode = p->opcode;
    // A longer answer is cut to the room in the message, and param_len records the cut length so
    // that later parsing stays inside param.
    UINT16 n = p->param_len > sizeof m->param ? (UINT16)sizeof m->param : p->param_len;
    m->param_len = n;
    if (n && p->p_param_buf) memcpy(m->param, p->p_param_buf, n);
    bta_sys_sendmsg(m);
}

// Other vendor events are ignored by their first byte. The message carries no data, as the cause
// is read from the flag register later.
void bta_fm_rcv_intrp_cback(UINT8 len, UINT8* p) {
    if (len == 0 || p == NULL || p[0] != BTA_FM_VSE_INTR) return;
    APPL_TRACE_DEBUG("****************bta_fm_rcv_intrp_cback: len = %d ", len);
    // Interrupts are dropped while the mask is being rewritten; the flag is cleared by the answer
    // to the mask write or by a failed command.
    if (bta_fm_cb.vsc_flags & BTA_FM_VSC_MASK_REWRITE) return;
    bta_fm_post_msg(BTA_FM_VSE_EVT, NULL);
}

/* ---- answers ---- */

/* The length of the RDS data: up to the first end triple 7C FF FF, whole triples only. */
static UINT16 bta_fm_rds_data_len(const UINT8* p, UINT16 n) {
    if (n <= 2) return 0;
    UINT16 i = 0;
    // The end mark is looked for at multiples of 3 only. Eight bytes without one give 6, dropping
    // the last two; a mark at offset 3 gives 3; a mark at the start gives 0.
    for (; i + 3 <= n; i = (UINT16)(i + 3))
        if (p[i] == 0x7C && p[i + 1] == 0xFF && p[i + 2] == 0xFF) return i;
    return i;
}

// Turns the interrupt flags into posted events and returns the last event posted, or 0 for none.
// Tune and search failure take precedence over a B-block match, and that over RDS data.
UINT16 bta_fm_check_intp_evt(tBTA_FM_CB* p_cb, UINT16 flags) {
    // Done before the early return below, so even a flag read that is otherwise ignored refreshes
    // the stereo state.
    p_cb->stereo_ind = ((flags & BTA_FM_INTR_STEREO) || p_cb->aud_mode == 1) ? 1 : 2;
    if (p_cb->vsc_flags & (BTA_FM_VSC_FIRST_FLAG | BTA_FM_VSC_MASK_REWRITE)) {
        p_cb->vsc_flags &= (UINT8)~BTA_FM_VSC_FIRST_FLAG;
        return 0;
    }
    // An audio pause is posted independently of the other causes, so one flag word can post two
    // events, such as the pause and then BTA_FM_INTRP_EVT.
    UINT16 posted = 0;
    if (flags & BTA_FM_INTR_AUD_PAUSE) {
        bta_fm_post_msg(BTA_FM_AUD_PAUSE_EVT, NULL);
        posted = BTA_FM_AUD_PAUSE_EVT;
    }
    if (flags & (BTA_FM_INTR_TUNE | BTA_FM_INTR_SCH_FAIL)) {
        p_cb->vsc_flags &= (UINT8)~BTA_FM_VSC_TUNING;
        // Failure wins when both bits are set: no station is reported and the maintenance flag is
        // not raised.
        if (flags & BTA_FM_INTR_SCH_FAIL) {
            p_cb->status = BTA_FM_STATUS_NO_STATION;
        } else {
            p_cb->upd_flags |= BTA_FM_UPD_MAINT;
            // In an RDS search a tuned station is only a candidate, so the scan event is posted in
            // place of the general interrupt event. The plain comparison also requires that
            // pending_evt does not yet carry its 0x80 completion mark.
            if (p_cb->rds_sch == 1 && p_cb->pending_evt == BTA_FM_SEARCH_EVT) {
                bta_fm_post_msg(BTA_FM_RDS_SCAN_EVT, NULL);
                return BTA_FM_RDS_SCAN_EVT;
            }
        }
    } else if (flags & BTA_FM_INTR_BBLK) {
        APPL_TRACE_DEBUG("B-Block match when RDS Search in progress");
    } else if (flags & BTA_FM_INTR_RDS) {
        if (p_cb->rds_sch == 1 && p_cb->pending_evt == BTA_FM_SEARCH_EVT) {
            APPL_TRACE_DEBUG("Waterline meet when RDS Search in progress");
        } else if ((p_cb->upd_flags & BTA_FM_UPD_MAINT) && (p_cb->rds_mode & 1)) {
            APPL_TRACE_DEBUG("detect WLINE interrupt, read RDS now ");
            bta_fm_post_msg(BTA_FM_RDS_READ_TOUT_EVT, NULL);
            return BTA_FM_RDS_READ_TOUT_EVT;
        } else {
            return posted;
        }
    } else {
        return posted;
    }
    bta_fm_post_msg(BTA_FM_INTRP_EVT, NULL);
    return BTA_FM_INTRP_EVT;
}

// Stores the value of a checked read in the control block. The result is nonzero only for the flag
// register, when its bits caused an event to be posted.
UINT16 bta_fm_check_reg_param(tBTA_FM_CB* p_cb, UINT8 reg, const UINT8* p_ans, UINT16 len) {
    // The first three bytes are status, register and read/write echo. A value of one byte is used
    // as it is, a missing one counts as 0, and two bytes are joined low byte first: 10 27 gives
    // 10000.
    const UINT8* v = p_ans + 3;
    UINT16 n = len > 3 ? (UINT16)(len - 3) : 0;
    UINT8 b0 = n >= 1 ? v[0] : 0;
    UINT16 w = n >= 2 ? (UINT16)(v[0] | (v[1] << 8)) : b0;
    switch (reg) {
        case I2C_FM_REG_FM_FREQ:
            p_cb->cur_freq = w;
            APPL_TRACE_DEBUG("I2C_FM_REG_FM_FLAG :: Current Freq = %d ", w);
            break;
        case I2C_FM_REG_RSSI:
            // The low seven bits are a negative number in two's complement and the stored value is
            // its magnitude: 0xC4 leaves 0x44, 68, and gives 60, so a smaller number is a stronger
            // signal.
            p_cb->rssi = (UINT8)(128 - (b0 & 0x7F));
            APPL_TRACE_DEBUG("I2C_FM_REG_RSSI:: RSSI = %02x! p_cb->rssi = %d", b0, p_cb->rssi);
            break;
        case I2C_FM_REG_FM_RDS_FLAG:
            return bta_fm_check_intp_evt(p_cb, w);
        case I2C_FM_REG_PCM_ROUTE:
            p_cb->pcm_reg = b0;
            APPL_TRACE_DEBUG("I2C_FM_REG_PCM_ROUTE:: pcm_reg = %02x!", b0);
            break;
        case I2C_FM_REG_RDS_DATA: {
            // The 0x80 completion mark is masked off so that the operation is recognised even
            // after its last command was answered.
            UINT8 op = p_cb->pending_evt & 0x7F;
            if (op == BTA_FM_SEARCH_CMPL_EVT || op == BTA_FM_RDS_MODE_EVT) break; /* a flush */
            UINT16 dl = bta_fm_rds_data_len(v, n);
            if (p_cb->upd_flags & BTA_FM_UPD_AF) {
                if (bta_fm_af_ber_jump(p_cb, v, dl)) {
                    // The timer is started only when idle. Restarting it on each bad block would
                    // keep pushing the 60-second limit away; one good block stops it.
                    if (!p_cb->af_cb.ber_timer.active) {
                        APPL_TRACE_DEBUG("start BER timer");
                        bta_fm_start_timer(&p_cb->af_cb.ber_timer, BTA_FM_INT_AF_JUMP_EVT, 60000);
                    }
                } else {
                    bta_fm_stop_timer(&p_cb->af_cb.ber_timer);
                }
            }
            if (dl) bta_fm_co_rds_data((UINT8*)v, dl);
            break;
        }
        case I2C_FM_REG_AF_FAILURE:
            // The code sits in the upper four bits, so 0x30 gives 3. A zero byte becomes 0xFF,
            // which no shifted value can equal.
            p_cb->af_cb.af_fail_code = b0 ? (UINT8)(b0 >> 4) : 0xFF;
            APPL_TRACE_DEBUG("AF jump failure code = %02x", p_cb->af_cb.af_fail_code);
            break;
        case I2C_FM_REG_SNR:
            p_cb->snr = (INT8)b0;
            break;
        case I2C_FM_REG_VOLUME_CTRL:
            p_cb->volume = w;
            break;
        case I2C_FM_SEARCH_METHOD:
            p_cb->sch_method = b0;
            break;
        case I2C_FM_REG_PRESET_STA:
            // The same register serves two purposes: station data during a preset search, noise
            // floor samples otherwise.
            if ((p_cb->pending_evt & 0x7F) == BTA_FM_SEARCH_EVT) {
                bta_fm_decode_station(p_cb, v, n);
            } else {
                UINT16 cnt = 0;
                while (cnt < n && cnt < 200 && v[cnt] != 0) cnt++;
                // A zero byte ends the samples. An end at 20 is too early and leaves nfloor and
                // the threshold untouched, while an end at 55 passes 55 samples on. At most 200
                // are used.
                if (cnt < n && cnt < 50 && v[cnt] == 0) {
                    APPL_TRACE_DEBUG("noise floor samples end at %d: discarded", cnt);
                    break;
                }
                UINT8 nfl = bta_fm_start_nfe(v, cnt);
                APPL_TRACE_DEBUG("new_nfl = %d p_cb->nfloor = %d", nfl, p_cb->nfloor);
                p_cb->nfloor = nfl;
                // The search threshold depends on the noise floor, so it is recomputed whenever
                // the floor changes here.
                p_cb->sch_rssi_thresh = bta_fm_cal_thresh(0, nfl, p_cb->aud_mode);
            }
            break;
        default:
            APPL_TRACE_DEBUG("no checking for i2c [0x%02x]", reg);
            break;
    }
    return 0;
}

// Matches an answer with the command in flight, applies it, and hands control to the state
// machine. An error of any kind abandons the whole queued operation, except for the search-method
// register.
void bta_fm_proc_vsc(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    tBTA_FM_VSC_MSG* m = (tBTA_FM_VSC_MSG*)p_msg;
    const UINT8* a = m->param;
    UINT16 len = m->param_len;
    // An answer without parameters is treated like a controller timeout.
    UINT8 status = len > 0 ? a[0] : BTA_FM_HCI_TIMEOUT;
    UINT8 echo_reg = len > 1 ? a[1] : 0, echo_rw = len > 2 ? a[2] : 0xFF;
    APPL_TRACE_DEBUG("bta_fm_proc_vsc  OpCode: 0x%02x  Data Len: %d  Data: 0x%02x 0x%02x 0x%02x", m->opcode,
                     len, status, echo_reg, echo_rw);
    BOOLEAN fail = FALSE;
    UINT16 posted = 0;
    UINT8 is_write = 0;
    if (m->opcode != BTA_FM_VSC_OPCODE) return;
    if (status == BTA_FM_HCI_TIMEOUT) {
        APPL_TRACE_ERROR("bta_fm_proc_vsc() HCI command timeout");
        // Clearing the register keeps a timeout from slipping through the search-method exception
        // below.
        echo_reg = 0;
        fail = TRUE;
    } else if (bta_fm_vcmd_pending() < 0 || echo_reg != (UINT8)bta_fm_vcmd_pending() || len < 3) {
        APPL_TRACE_ERROR("bta_fm_proc_vsc() Not matching i2c callback");
        fail = TRUE;
    } else {
        UINT8 reg, chk;
        // The entry leaves the ring before its value is handled, so the ring already shows nothing
        // in flight when the next command is considered.
        bta_fm_vcmd_deq(&reg, &chk);
        is_write = !(chk & BTA_FM_CHK_READ);
        if (status != 0) {
            fail = TRUE;
        } else if (chk & BTA_FM_CHK) {
            if (is_write) {
                // A write must echo 0 and a read 1; the other value counts as a failure even with
                // a good status.
                if (echo_rw != 0)
                    fail = TRUE;
                else if (reg == I2C_FM_REG_FM_RDS_MSK)
                    p_cb->vsc_flags &= (UINT8)~BTA_FM_VSC_MASK_REWRITE;
            } else if (echo_rw == 1) {
                posted = bta_fm_check_reg_param(p_cb, reg, a, len);
            } else {
                fail = TRUE;
            }
        } else {
            APPL_TRACE_DEBUG("bta_fm_proc_vsc:: got async call back");
        }
        // Bit 0x80 in pending_evt marks the operation as finished. bta_fm_vsc_cmpl() acts on it
        // once the ring is empty.
        if (!fail && (chk & BTA_FM_CHK_LAST)) p_cb->pending_evt |= 0x80;
    }
    if (fail && echo_reg == I2C_FM_SEARCH_METHOD) {
        /* some controllers lack the search-method register */
        fail = FALSE;
    } else if (fail) {
        // Setting both indices back to q_head drops the unsent commands as well, since the later
        // steps of an operation rely on the earlier ones.
        p_cb->q_tail = p_cb->q_next = p_cb->q_head;
        // The status is only ever raised here, so a more serious code already stored survives.
        if (p_cb->status < BTA_FM_STATUS_CMD_FAILED) p_cb->status = BTA_FM_STATUS_CMD_FAILED;
        p_cb->vsc_flags &= (UINT8) ~(BTA_FM_VSC_FIRST_FLAG | BTA_FM_VSC_MASK_REWRITE);
        p_cb->pending_evt |= 0x80;
        APPL_TRACE_ERROR("is_write ? [%d] status = [0x%02x] i2c = [0x%02x] (vs [0x%02x])", is_write, status,
                         echo_reg, len > 1 ? a[1] : 0);
    }
    // With another command in flight the state machine is left alone, as that command's answer
    // will pass through here too.
    if (posted != 0 && !bta_fm_vcmd_no_pending()) return;
    bta_fm_sm_execute(p_cb, BTA_FM_VSC_CMPL_EVT, p_msg);
}

// Drives the ring after each answer: it sends the next entry, or, once all are answered, reports
// the end of the operation. An empty ring with an unmarked operation means it still waits for
// something else, such as an interrupt.
void bta_fm_vsc_cmpl(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    BOOLEAN empty = bta_fm_vcmd_empty();
    APPL_TRACE_EVENT("bta_fm_vsc_cmpl() bta_fm_vcmd_empty() = %d          p_cb->pending_evt: 0x%02x", empty,
                     p_cb->pending_evt);
    if (!empty) {
        // This check keeps the limit of one outstanding command if a handler has already sent one.
        if (bta_fm_vcmd_no_pending()) bta_fm_vcmd_send_next();
    } else if (p_cb->pending_evt >= 0x80 && p_cb->pending_evt != BTA_FM_PENDING_NONE) {
        bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, NULL);
    } else if (p_cb->pending_evt == BTA_FM_ENABLE_EVT) {
        APPL_TRACE_EVENT("bta_fm_vsc_cmpl : I2C_FM_REG_RDS_SYS event.");
        /* the second power-up step comes 50 ms after the power write was answered; the
         * enable timer's entry is reused so that the step runs once */
        bta_fm_start_timer(&p_cb->flag_timer, BTA_FM_ENABLE_TOUT_EVT, 50);
    }
}

/* ---- interrupts ---- */

void bta_fm_proc_vse(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    // The interrupt came in time, so the timeout set by bta_fm_set_mask() must not fire as well.
    // The flags read next reach bta_fm_check_intp_evt() through the normal answer path, which
    // decides what the interrupt meant.
    bta_fm_stop_timer(&p_cb->flag_timer);
    bta_fm_vnd_cmd_read(I2C_FM_REG_FM_RDS_FLAG, 0, 2);
}
