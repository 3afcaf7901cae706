/* The FM receiver's operations: power, tuning and its interrupt, the report of finished
 * operations, the audio settings, the region, the RDS switches and the signal poll. */
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_int.h"
#include "bta_rds_api.h"
#include "btm_api.h"

static const UINT16 bta_fm_sch_step_size[2] = {100, 50};
static tBTA_FM_CB* bta_fm_init_cb;

static UINT8 bta_fm_aud_mode_bits(UINT8 mode, UINT8 region) {
    static const UINT8 bits[4] = {0x02, 0x0C, 0x08, 0x0A};
    return (UINT8)((mode > 3 ? 0x0A : bits[mode]) | (region == 2 ? 1 : 0));
}

static BOOLEAN bta_fm_band_in_ctrl(const tBTA_FM_CB* p_cb) {
    return p_cb->chip_subver == BTA_FM_CHIP_410B || p_cb->chip_subver == BTA_FM_CHIP_2222;
}

const tBTA_FM_REGION_CFG* bta_fm_region(const tBTA_FM_CB* p_cb) {
    /* the region is 0 to 4 (an enable for 5 to 7 is refused); bounded all the same */
    return &p_bta_fm_cfg->region[p_cb->region < 5 ? p_cb->region : 0];
}

void bta_fm_report_now(tBTA_FM_CB* p_cb) {
    p_cb->pending_evt |= 0x80;
    bta_fm_post_msg(BTA_FM_INT_CMPL_EVT, NULL);
}

void bta_fm_sch_tune_op(tBTA_FM_CB* p_cb, UINT8 cmd, UINT16 code) {
    p_cb->vsc_flags |= BTA_FM_VSC_TUNING;
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_FREQ, code, BTA_FM_PLAIN);
    bta_fm_set_mask(3, 0, BTA_FM_RDS_FLAG_TOUT_EVT, 15000);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_SCH_TUNE, cmd, BTA_FM_CHECKED);
}

/* ---- power ---- */

static void bta_fm_sys_hw_cback(int event) {
    tBTA_FM_CB* p_cb = bta_fm_init_cb;
    if (p_cb == NULL) {
        APPL_TRACE_WARNING(" bta_fm_enable_cback: warning, no bta_fm_init_fm_cb ");
        p_cb = &bta_fm_cb;
    }
    if (event != BTA_SYS_EVT_ENABLED_EVT) {
        APPL_TRACE_DEBUG(" --- ignored event");
        return;
    }
    bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
    APPL_TRACE_EVENT(" bta_fm_sys_hw_cback: chip is ready");
    bta_fm_get_chipversion(p_cb);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_SYS,
                            (p_cb->func_mask & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT)) ? 3 : 1, BTA_FM_PLAIN);
    if (p_bta_fm_cfg->enable_delay > 0)
        bta_fm_start_timer(&p_cb->flag_timer, BTA_FM_ENABLE_TOUT_EVT, p_bta_fm_cfg->enable_delay);
    else
        bta_fm_init_delay(p_cb, NULL);
}

void bta_fm_enable(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    if ((p_cb->func_mask & BTA_FM_REGION_MASK) > 4) {
        /* no band for regions 5 to 7: refused, and the module stays off */
        APPL_TRACE_ERROR("bta_fm_enable: no region %d", p_cb->func_mask & BTA_FM_REGION_MASK);
        tBTA_FM_EVT_DATA d;
        memset(&d, 0, sizeof d);
        d.status = BTA_FM_STATUS_FAILED;
        tBTA_FM_CBACK* cb = p_cb->p_cback;
        bta_fm_clear_cb(p_cb);
        if (cb) cb(BTA_FM_ENABLE_EVT, &d);
        return;
    }
    bta_fm_init_cb = p_cb;
    p_cb->sch_rssi_thresh = 85;
    p_cb->snr_crit = 32;
    p_cb->region = p_cb->func_mask & BTA_FM_REGION_MASK;
    p_cb->sch_mode = 0xFF;
    p_cb->pending_evt = BTA_FM_ENABLE_EVT;
    p_cb->volume = 256;
    p_cb->nfloor = 93;
    p_cb->cur_freq = bta_fm_region(p_cb)->low;
    bta_sys_hw_register(BTA_SYS_HW_FMRX, bta_fm_sys_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_FMRX);
}

void bta_fm_init_delay(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    bta_fm_stop_timer(&p_cb->flag_timer);
    BOOLEAN rbds = (p_cb->func_mask & BTA_FM_RBDS_BIT) != 0;
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_CTL0, rbds ? 3 : 2, BTA_FM_PLAIN);
    APPL_TRACE_EVENT("bta_fm_enable. RDS_MODE =%s",
                     rbds ? "RBDS" : ((p_cb->func_mask & BTA_FM_RDS_BIT) ? "RDS" : "None"));
    p_cb->aud_mode = 0;
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    if (bta_fm_band_in_ctrl(p_cb)) {
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_FM_CTRL, (UINT8)(0x02 | (p_cb->region == 2)), BTA_FM_PLAIN);
    } else if (p_cb->region > 2) {
        bta_fm_write_search_boundary(r->high, r->low, BTA_FM_PLAIN);
    } else {
        bta_fm_write_search_boundary(0, 0, BTA_FM_CHECKED);
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_FM_CTRL, (UINT8)(0x02 | (p_cb->region == 2)), BTA_FM_PLAIN);
    }
    bta_fm_vnd_cmd_read(I2C_FM_REG_PCM_ROUTE, 0, 1);
    p_cb->aud_path = 0;
    p_cb->aud_ctl0 = (UINT16)(r->deemphasis | 0x0D);
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, p_cb->aud_ctl0, BTA_FM_LAST);
    BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, TRUE);
}

void bta_fm_disable(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    p_cb->pending_evt = BTA_FM_DISABLE_EVT;
    if (p_cb->pcm_reg & 0x80) {
        p_cb->pcm_reg &= 0x7F;
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PCM_ROUTE, p_cb->pcm_reg, BTA_FM_PLAIN);
    }
    p_cb->aud_ctl0 = 2;
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, p_cb->aud_ctl0, BTA_FM_CHECKED);
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_SYS, 0, BTA_FM_LAST);
    p_cb->aud_path = 0;
}

static void bta_fm_disable_hw_cback(int) {
    bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
}

void bta_fm_disable_cmpl(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    tBTA_FM_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = p_cb->status;
    tBTA_FM_CBACK* cb = p_cb->p_cback;
    bta_fm_stop_timer(&p_cb->upd_timer);
    bta_fm_stop_timer(&p_cb->flag_timer);
    bta_fm_stop_timer(&p_cb->rds_timer);
    bta_fm_stop_timer(&p_cb->af_cb.ber_timer);
    if (cb) cb(BTA_FM_DISABLE_EVT, &d);
    BTM_RegisterForVSEvents(bta_fm_rcv_intrp_cback, FALSE);
    bta_sys_hw_register(BTA_SYS_HW_FMRX, bta_fm_disable_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_FMRX);
    bta_fm_clear_cb(p_cb);
    bta_fm_init_cb = NULL;
    bta_fm_post_reenable();
}

/* ---- tuning ---- */

void bta_fm_tune_freq(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT16 f = p_msg->hdr.layer_specific;
    UINT16 code = BTA_FM_FREQ_TO_CODE(f);
    const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
    p_cb->pending_evt = BTA_FM_TUNE_EVT;
    if (f > 6399 && code >= r->low && code <= r->high) {
        p_cb->cur_freq = code;
        p_cb->upd_flags &= (UINT8)~BTA_FM_UPD_MAINT;
        p_cb->vsc_flags |= BTA_FM_VSC_MASK_REWRITE;
        bta_fm_sch_tune_op(p_cb, 1, code);
    } else {
        APPL_TRACE_ERROR("Frequency(%d) Converted: %u  out of range", f, code);
        APPL_TRACE_ERROR("low = %d high = %d", r->low, r->high);
        p_cb->status = BTA_FM_STATUS_FREQ_RANGE;
        bta_fm_report_now(p_cb);
    }
}

void bta_fm_update_maint(tBTA_FM_CB* p_cb, UINT16 rewrite_mask) {
    if (!(p_cb->upd_flags & BTA_FM_UPD_MAINT)) return;
    if (rewrite_mask) bta_fm_vnd_cmd_write_2b(I2C_FM_REG_FM_RDS_MSK, p_cb->intr_mask, BTA_FM_PLAIN);
    bta_fm_stop_timer(&p_cb->upd_timer);
    if ((p_cb->upd_flags & (BTA_FM_UPD_NOTIF | BTA_FM_UPD_AF)) && p_bta_fm_cfg->poll_interval > 0)
        bta_fm_start_timer(&p_cb->upd_timer, BTA_FM_UPD_TOUT_EVT, p_bta_fm_cfg->poll_interval);
}

void bta_fm_cur_freq(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    UINT8 op = p_cb->pending_evt & 0x7F;
    if (op == BTA_FM_NFL_EVT) {
        bta_fm_vnd_cmd_read(I2C_FM_REG_PRESET_STA, 0, 200);
    } else if (op == BTA_FM_SEARCH_EVT && ((p_cb->sch_mode & 1) || p_cb->region == 3)) {
        /* one read answer holds at most 253 bytes: 48 records of 5 */
        UINT8 n = p_bta_fm_cfg->max_preset > 48 ? 48 : p_bta_fm_cfg->max_preset;
        bta_fm_vnd_cmd_read(I2C_FM_REG_PRESET_STA, 0, (UINT8)(n * 5));
    }
    if (op == BTA_FM_AF_JMP_EVT) {
        tBTA_FM_AF_CB* af = &p_cb->af_cb;
        if (p_cb->status > BTA_FM_STATUS_OK + 1) {
            if (!(af->jump_state & 0x20)) {
                /* the controller settles back on the old channel first */
                bta_fm_start_timer(&p_cb->flag_timer, BTA_FM_ENABLE_TOUT_EVT, 100);
                af->jump_state |= 0x20;
                return;
            }
            bta_fm_stop_timer(&p_cb->flag_timer);
            af->jump_state &= (UINT8)~0x60;
            bta_fm_vnd_cmd_read(I2C_FM_REG_AF_FAILURE, 0, 1);
        } else {
            p_cb->upd_flags |= BTA_FM_UPD_MAINT;
            bta_fm_update_maint(p_cb, p_cb->intr_mask);
        }
    } else if (op != BTA_FM_SEARCH_EVT && p_cb->status == BTA_FM_STATUS_OK) {
        p_cb->upd_flags |= BTA_FM_UPD_MAINT;
        bta_fm_update_maint(p_cb, p_cb->intr_mask);
    }
    bta_fm_vnd_cmd_read(I2C_FM_REG_RSSI, 0, 1);
    bta_fm_vnd_cmd_read(I2C_FM_REG_FM_FREQ, 0x80, 2);
}

void bta_fm_flag_tout(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    bta_fm_stop_timer(&p_cb->flag_timer);
    p_cb->status = BTA_FM_STATUS_FLAG_TIMEOUT;
    bta_fm_cur_freq(p_cb, p_msg);
}

/* ---- reporting ---- */

static void bta_fm_reset_filters(tBTA_FM_CB* p_cb) {
    p_cb->af_cb.filtered_ber = 2457600;
    p_cb->af_cb.filtered_rssi = 0;
    p_cb->af_cb.filtered_snr = 0;
}

void bta_fm_int_cmpl(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    if (!(p_cb->pending_evt & 0x80) || p_cb->pending_evt == BTA_FM_PENDING_NONE) return;
    UINT8 evt = p_cb->pending_evt & 0x7F;
    p_cb->pending_evt = evt;
    tBTA_FM_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.status = p_cb->status;
    BOOLEAN report = TRUE;
    switch (evt) {
        case BTA_FM_ENABLE_EVT:
            break;
        case BTA_FM_DISABLE_EVT:
            bta_fm_post_msg(BTA_FM_INT_DISABLE_EVT, NULL);
            return;
        case BTA_FM_RDS_UPD_EVT:
            if (p_cb->intr_mask & BTA_FM_INTR_RDS) {
                if ((p_cb->rds_mode & 1) && p_bta_fm_cfg->rds_interval > 0)
                    bta_fm_start_timer(&p_cb->rds_timer, BTA_FM_RDS_READ_TOUT_EVT,
                                       p_bta_fm_cfg->rds_interval);
                report = FALSE;
            }
            break;
        case BTA_FM_SEARCH_CMPL_EVT:
            if (p_cb->status == BTA_FM_STATUS_OK) bta_fm_reset_filters(p_cb);
            d.status = p_cb->abort_flag ? BTA_FM_STATUS_ABORTED : (p_cb->sch_mode < 0x81 ? p_cb->status : 0);
            p_cb->dual_scan &= (UINT8)~1;
            p_cb->sch_mode = 0xFF;
            p_cb->sch_rssi = 0;
            p_cb->rds_sch = 0;
            p_cb->abort_flag = 0;
            p_cb->combo_sch = 0;
            p_cb->dual_mark[0] = p_cb->dual_mark[1] = 0;
            p_cb->sch_freq = 0;
            d.chnl.rssi = p_cb->rssi;
            d.chnl.freq = BTA_FM_CODE_TO_FREQ(p_cb->cur_freq);
            bta_fm_post_msg(BTA_FM_SCAN_CMPL, NULL);
            break;
        case BTA_FM_TUNE_EVT:
            bta_fm_stop_timer(&p_cb->af_cb.ber_timer);
            {
                tGKI_TIMER_LIST_ENTRY ber = p_cb->af_cb.ber_timer;
                memset(&p_cb->af_cb, 0, sizeof p_cb->af_cb);
                p_cb->af_cb.ber_timer = ber;
            }
            if (p_cb->status == BTA_FM_STATUS_OK) bta_fm_reset_filters(p_cb);
            report = bta_fm_chnl_cback(p_cb, evt, &d);
            break;
        case BTA_FM_SEARCH_EVT:
        case BTA_FM_AF_JMP_EVT:
            if (evt == BTA_FM_AF_JMP_EVT) bta_fm_reset_filters(p_cb);
            report = bta_fm_chnl_cback(p_cb, evt, &d);
            break;
        case BTA_FM_AUD_MODE_EVT:
            d.v.value = p_cb->aud_mode;
            break;
        case BTA_FM_MUTE_AUD_EVT:
            d.v.value = (p_cb->aud_ctl0 >> 1) & 1;
            break;
        case BTA_FM_SCAN_STEP_EVT:
            d.v.value = p_cb->scan_step;
            break;
        case BTA_FM_RDS_MODE_EVT:
            d.v.value = p_cb->rds_mode & 1;
            d.v.value2 = (p_cb->rds_mode >> 4) & 1;
            break;
        case BTA_FM_AUD_PATH_EVT:
            d.v.value = p_cb->aud_path;
            break;
        case BTA_FM_AUD_DATA_EVT:
            p_cb->pending_evt = BTA_FM_PENDING_NONE;
            bta_fm_live_update(p_cb, NULL);
            p_cb->status = 0;
            return;
        case BTA_FM_SET_DEEMPH_EVT:
            d.v.value = p_cb->aud_ctl0 & 0x40;
            break;
        case BTA_FM_SET_REGION_EVT:
            d.v.value = p_cb->region;
            break;
        case BTA_FM_NFL_EVT:
            d.v.value = p_cb->nfloor;
            break;
        case BTA_FM_RDS_TYPE_EVT:
            d.v.value = (p_cb->func_mask >> 5) & 1;
            break;
        case BTA_FM_VOLUME_EVT:
            d.vol.volume = p_cb->volume;
            break;
        default:
            break;
    }
    if (evt == BTA_FM_SEARCH_EVT) {
        bta_fm_proc_sch_evt(p_cb);
    } else {
        p_cb->status = 0;
        p_cb->pending_evt = BTA_FM_PENDING_NONE;
    }
    if (report && p_cb->p_cback) p_cb->p_cback(evt, &d);
}

/* ---- audio and settings ---- */

void bta_fm_set_aud_mode(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT8 mode = (UINT8)p_msg->hdr.layer_specific;
    p_cb->pending_evt = BTA_FM_AUD_MODE_EVT;
    if (mode == p_cb->aud_mode) {
        bta_fm_report_now(p_cb);
        return;
    }
    p_cb->aud_mode = mode;
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_FM_CTRL, bta_fm_aud_mode_bits(mode, p_cb->region), BTA_FM_LAST);
}

void bta_fm_mute_aud(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    p_cb->pending_evt = BTA_FM_MUTE_AUD_EVT;
    if (p_msg->hdr.layer_specific)
        p_cb->aud_ctl0 |= 0x02;
    else
        p_cb->aud_ctl0 &= (UINT16)~0x02;
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, p_cb->aud_ctl0, BTA_FM_LAST);
}

void bta_volume_ctrl(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT16 vol = p_msg->hdr.layer_specific;
    p_cb->pending_evt = BTA_FM_VOLUME_EVT;
    if (vol > 256) {
        APPL_TRACE_ERROR("Illegal parameter value for Volume Control.");
        p_cb->status = BTA_FM_STATUS_FAILED;
        bta_fm_report_now(p_cb);
        return;
    }
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_VOLUME_CTRL, vol, BTA_FM_PLAIN);
    bta_fm_vnd_cmd_read(I2C_FM_REG_VOLUME_CTRL, 0x80, 2);
}

void bta_fm_set_deemphasis(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT8 v = (UINT8)p_msg->hdr.layer_specific;
    p_cb->pending_evt = BTA_FM_SET_DEEMPH_EVT;
    if (v == (p_cb->aud_ctl0 & 0x40)) {
        bta_fm_report_now(p_cb);
        return;
    }
    if (v)
        p_cb->aud_ctl0 |= 0x40;
    else
        p_cb->aud_ctl0 &= (UINT16)~0x40;
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, p_cb->aud_ctl0, BTA_FM_LAST);
}

void bta_fm_set_audio_path(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT8 path = (UINT8)p_msg->hdr.layer_specific;
    APPL_TRACE_EVENT("set audio path: 0x%02x  p_cb->pcm_reg= 0x%02x", path, p_cb->pcm_reg);
    p_cb->pending_evt = BTA_FM_AUD_PATH_EVT;
    if (path == p_cb->aud_path) {
        bta_fm_report_now(p_cb);
        return;
    }
    if (path & 0x04) {
        if (!(p_cb->pcm_reg & 0x80)) {
            p_cb->pcm_reg |= 0x80;
            bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PCM_ROUTE, p_cb->pcm_reg, BTA_FM_CHECKED);
            path |= 0x02;
        }
    } else if (p_cb->pcm_reg & 0x80) {
        p_cb->pcm_reg &= 0x7F;
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_PCM_ROUTE, p_cb->pcm_reg, BTA_FM_CHECKED);
    }
    p_cb->aud_ctl0 =
        (UINT16)((p_cb->aud_ctl0 & ~0x30) | ((path & 0x02) ? 0x20 : 0) | ((path & 0x01) ? 0x10 : 0));
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, p_cb->aud_ctl0, BTA_FM_LAST);
    p_cb->aud_path = path;
}

void bta_fm_cfg_blend_mute(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT8 p[8];
    memcpy(p, p_msg->data, 8);
    p_cb->pending_evt = BTA_FM_BLEND_MUTE_EVT;
    BOOLEAN soft_mute_off = p[4] == 255;
    if (soft_mute_off) {
        p[4] = 0;
        APPL_TRACE_EVENT("bta_fm_cfg_blend_mute:start_mute 0x%x", p[4]);
    }
    if (p[0] >= 64 || p[1] >= 64 || p[4] >= 64 || p[6] >= 64) {
        APPL_TRACE_ERROR("Illegal parameter value for Blend/soft mute configurations.");
        p_cb->status = BTA_FM_STATUS_FAILED;
        bta_fm_report_now(p_cb);
        return;
    }
    if (soft_mute_off) {
        p_cb->aud_ctl0 &= (UINT16)~0x01;
        bta_fm_vnd_cmd_write_2b(I2C_FM_REG_AUD_CTL0, p_cb->aud_ctl0, BTA_FM_CHECKED);
        APPL_TRACE_EVENT("normal disable soft mute if start_mute is 255(0xFF)");
    }
    memcpy(p_cb->blend_params, p, 8);
    /* the ring entry is too small for the 8 bytes: the sender takes them from blend_params */
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_BLEND_MUTE, 0, BTA_FM_LAST);
}

void bta_fm_set_region(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT8 region = (UINT8)p_msg->hdr.layer_specific;
    p_cb->pending_evt = BTA_FM_SET_REGION_EVT;
    if (region == p_cb->region) {
        bta_fm_report_now(p_cb);
        return;
    }
    if (region > 4) {
        p_cb->status = BTA_FM_STATUS_FAILED;
        bta_fm_report_now(p_cb);
        return;
    }
    p_cb->region = region;
    if (!bta_fm_band_in_ctrl(p_cb)) {
        const tBTA_FM_REGION_CFG* r = bta_fm_region(p_cb);
        if (region > 2) {
            bta_fm_write_search_boundary(r->high, r->low, BTA_FM_LAST);
            return;
        }
        bta_fm_write_search_boundary(0, 0, BTA_FM_CHECKED);
    }
    bta_fm_vnd_cmd_write_1b(I2C_FM_REG_FM_CTRL, (UINT8)(0x02 | (region == 2)), BTA_FM_LAST);
}

void bta_fm_set_step(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT8 step = (UINT8)p_msg->hdr.layer_specific;
    p_cb->pending_evt = BTA_FM_SCAN_STEP_EVT;
    if (step != 0 && step != 0x10) {
        /* only 100 kHz (0) and 50 kHz (0x10) exist */
        p_cb->status = BTA_FM_STATUS_FAILED;
        bta_fm_report_now(p_cb);
        return;
    }
    p_cb->scan_step = step;
    if (p_cb->chip_subver == BTA_FM_CHIP_2222) {
        p_cb->dual_scan = step;
        bta_fm_report_now(p_cb);
        return;
    }
    bta_fm_vnd_cmd_write_2b(I2C_FM_REG_SCAN_STEP, bta_fm_sch_step_size[step / 16], BTA_FM_LAST);
    p_cb->dual_scan = 0;
}

/* ---- RDS switches ---- */

static void bta_fm_rds_on(tBTA_FM_CB* p_cb, BOOLEAN on) {
    bta_fm_stop_timer(&p_cb->rds_timer);
    if (on) {
        APPL_TRACE_EVENT("turn %s RDS", "on");
        bta_fm_co_init((p_cb->func_mask & BTA_FM_RBDS_BIT) ? 1 : 0);
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_WLINE, p_bta_fm_cfg->rds_wline, BTA_FM_PLAIN);
        bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, 0, 240);
        p_cb->intr_mask |= BTA_FM_INTR_RDS;
        if (p_bta_fm_cfg->rds_interval > 0) {
            APPL_TRACE_EVENT("rds_read_timer value = %d", (int)p_bta_fm_cfg->rds_interval);
            bta_fm_start_timer(&p_cb->rds_timer, BTA_FM_RDS_READ_TOUT_EVT, p_bta_fm_cfg->rds_interval);
        }
    } else {
        APPL_TRACE_EVENT("turn off RDS timer");
        bta_fm_co_close();
        p_cb->intr_mask &= (UINT16)~BTA_FM_INTR_RDS;
    }
    bta_fm_set_mask(p_cb->intr_mask, BTA_FM_LAST, 0, 15000);
}

void bta_fm_set_rds_mode(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    const tBTA_FM_API_RDS_MODE* p = (const tBTA_FM_API_RDS_MODE*)p_msg;
    p_cb->pending_evt = BTA_FM_RDS_MODE_EVT;
    if (!(p_cb->func_mask & (BTA_FM_RDS_BIT | BTA_FM_RBDS_BIT))) {
        p_cb->status = BTA_FM_STATUS_UNSUPPORTED;
        bta_fm_report_now(p_cb);
        return;
    }
    UINT8 mode = (UINT8)((p->rds_on ? 1 : 0) | (p->af_on ? 0x10 : 0));
    APPL_TRACE_EVENT("requested RDS mode = %02x old mode =%02x", mode, p_cb->rds_mode);
    if (mode != p_cb->rds_mode || p->af_on) {
        bta_fm_af_switch(p_cb, p->af_on != 0, p->af);
        if ((mode ^ p_cb->rds_mode) & 1) {
            bta_fm_rds_on(p_cb, p->rds_on != 0);
            p_cb->pending_evt &= 0x7F;
        }
        p_cb->rds_mode = mode;
    } else {
        p_cb->pending_evt |= 0x80;
    }
    if (p_cb->pending_evt & 0x80) {
        p_cb->pending_evt &= 0x7F;
        bta_fm_report_now(p_cb);
    }
}

void bta_fm_chg_rds_type(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    UINT8 type = (UINT8)p_msg->hdr.layer_specific;
    p_cb->pending_evt = BTA_FM_RDS_TYPE_EVT;
    if (type == 0 && (p_cb->func_mask & BTA_FM_RBDS_BIT)) {
        p_cb->func_mask = (UINT8)((p_cb->func_mask & 0xC0) | BTA_FM_RDS_BIT);
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_CTL0, 2, BTA_FM_LAST);
    } else if (type == 1 && (p_cb->func_mask & BTA_FM_RDS_BIT)) {
        p_cb->func_mask = (UINT8)((p_cb->func_mask & 0xC0) | BTA_FM_RBDS_BIT);
        bta_fm_vnd_cmd_write_1b(I2C_FM_REG_RDS_CTL0, 3, BTA_FM_LAST);
    } else {
        bta_fm_report_now(p_cb);
    }
}

void bta_fm_read_rds(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    APPL_TRACE_DEBUG("AF ready flag = %d", BTA_FMPrintAFstatus());
    p_cb->pending_evt = BTA_FM_RDS_UPD_EVT;
    if (p_msg->hdr.event == BTA_FM_API_READ_RDS_EVT) {
        bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, 0x80, 240);
    } else {
        bta_fm_vnd_cmd_read(I2C_FM_REG_RDS_DATA, 0, 240);
        bta_fm_set_mask(p_cb->intr_mask, BTA_FM_LAST, 0, 15000);
    }
}

void bta_fm_restart_rds_read_timer(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    if ((p_cb->rds_mode & 1) && p_bta_fm_cfg->rds_interval > 0)
        bta_fm_start_timer(&p_cb->rds_timer, BTA_FM_RDS_READ_TOUT_EVT, p_bta_fm_cfg->rds_interval);
}

/* ---- signal poll ---- */

void bta_fm_update_aud_data(tBTA_FM_CB* p_cb, tBTA_FM_MSG*) {
    p_cb->pending_evt = BTA_FM_AUD_DATA_EVT;
    bta_fm_vnd_cmd_read(I2C_FM_REG_RSSI, 0, 1);
    if (p_cb->upd_flags & BTA_FM_UPD_AF) bta_fm_vnd_cmd_read(I2C_FM_REG_SNR, 0, 1);
    bta_fm_set_mask(p_cb->intr_mask, BTA_FM_LAST, 0, 15000);
}

void bta_fm_live_update(tBTA_FM_CB* p_cb, tBTA_FM_MSG* p_msg) {
    if (p_msg != NULL && p_msg->hdr.event == BTA_FM_API_AUD_DATA_EVT) {
        if (p_msg->hdr.layer_specific)
            p_cb->upd_flags |= BTA_FM_UPD_NOTIF;
        else
            p_cb->upd_flags &= (UINT8)~BTA_FM_UPD_NOTIF;
    }
    if (p_cb->upd_flags & BTA_FM_UPD_AF) {
        APPL_TRACE_EVENT("AF on: update Audio data: RSSI_n = %d thresh = %d !", p_cb->rssi,
                         p_cb->af_cb.rssi_thresh);
        if (p_cb->af_cb.pi_code != 0 && bta_fm_af_jump_decision(p_cb, p_cb->rssi, p_cb->snr)) {
            APPL_TRACE_EVENT("Start Jump Attempt");
            bta_fm_stop_timer(&p_cb->af_cb.ber_timer);
            bta_fm_post_msg(BTA_FM_INT_AF_JUMP_EVT, NULL);
        }
    }
    bta_fm_update_maint(p_cb, 0);
    if (p_cb->rssi != 0 && (p_cb->upd_flags & BTA_FM_UPD_NOTIF) && p_cb->p_cback) {
        tBTA_FM_EVT_DATA d;
        memset(&d, 0, sizeof d);
        d.aud.status = p_cb->status;
        d.aud.rssi = p_cb->rssi;
        d.aud.audio_ind = (UINT8)(p_cb->stereo_ind | (p_cb->aud_mode == 0 ? 4 : 0));
        d.aud.snr = (UINT8)p_cb->snr;
        p_cb->p_cback(BTA_FM_AUD_DATA_EVT, &d);
    }
}
