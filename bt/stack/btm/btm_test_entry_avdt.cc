/* Test builds only: the test entry's AVDTP commands, as the AV module will use them, and a
 * tone encoded by the SBC encoder as a stream's media. Lines are "vmkd-test: avdt ...";
 * all of it runs in the stack task. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"
#include "sbc_encoder.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)
#define ATE_MAX_SEPS 8
/* media packets: room in front for L2CAP, the media header and the payload header */
#define ATE_MEDIA_OFFSET 40
#define ATE_TONE_TICKS 2   /* 20 ms between packets */
#define ATE_TTYPE_TONE 112 /* on the 10 ms list */

static tAVDT_SEP_INFO ate_seps[ATE_MAX_SEPS];
static tAVDT_CFG ate_caps;
static BOOLEAN ate_auto_accept = TRUE;

/* SBC 44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness, bit pool 2..53 */
static const UINT8 ate_sbc[] = {6, 0, 0, 0x21, 0x15, 2, 53};

static struct {
    UINT8 hdl;
    tSBC_ENCODER enc;
    UINT32 frames_left, frame_no, ts;
    UINT8 per_pkt;
    UINT32 freq;
    UINT32 rate;
    FILE* pcm;
    BOOLEAN running;
    tGKI_TIMER_LIST_ENTRY tle;
} ate_tone;

static BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned b[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)b[i];
    return TRUE;
}

static void hex(const UINT8* p, int n, char* out) {
    for (int i = 0; i < n; i++) sprintf(out + 2 * i, "%02x", p[i]);
    out[2 * n] = 0;
}

static void log_cfg(const char* what, UINT8 hdl, const tAVDT_CFG* c) {
    char codec[2 * AVDT_CODEC_SIZE + 1];
    int n = c->codec_info[0] + 1;
    if (n > AVDT_CODEC_SIZE) n = AVDT_CODEC_SIZE;
    hex(c->codec_info, c->num_codec ? n : 0, codec);
    TLOG("vmkd-test: avdt %s hdl %d psc 0x%04x protect %d codec %s", what, hdl, c->psc_mask, c->num_protect,
         codec);
}

static void ate_ctrl_cback(UINT8 hdl, BD_ADDR addr, UINT8 event, void* p_data) {
    tAVDT_MSG* m = (tAVDT_MSG*)p_data;
    switch (event) {
        case AVDT_DISCOVER_CFM_EVT:
            TLOG("vmkd-test: avdt discover err 0x%02x seps %d", m->err_code, m->num_sep_info);
            for (int i = 0; m->err_code == 0 && i < m->num_sep_info && i < ATE_MAX_SEPS; i++)
                TLOG("vmkd-test: avdt sep seid %d tsep %d in_use %d media %d", ate_seps[i].seid,
                     ate_seps[i].tsep, ate_seps[i].in_use, ate_seps[i].media_type);
            break;
        case AVDT_GETCAP_CFM_EVT:
            TLOG("vmkd-test: avdt getcap err 0x%02x", m->err_code);
            if (m->err_code == 0) log_cfg("caps", 0, &ate_caps);
            break;
        case AVDT_CONNECT_IND_EVT:
        case AVDT_DISCONNECT_IND_EVT:
            TLOG("vmkd-test: avdt %s %02x:%02x:%02x:%02x:%02x:%02x",
                 event == AVDT_CONNECT_IND_EVT ? "connected" : "disconnected", addr[0], addr[1], addr[2],
                 addr[3], addr[4], addr[5]);
            break;
        default:
            TLOG("vmkd-test: avdt ctrl evt %d hdl %d", event, hdl);
            break;
    }
}

static void tone_stop(void) {
    if (ate_tone.running) btu_stop_quick_timer(&ate_tone.tle);
    ate_tone.running = FALSE;
    if (ate_tone.pcm) fclose(ate_tone.pcm);
    ate_tone.pcm = NULL;
}

static void ate_strm_cback(UINT8 hdl, BD_ADDR, UINT8 event, void* p_data) {
    tAVDT_MSG* m = (tAVDT_MSG*)p_data;
    switch (event) {
        case AVDT_OPEN_CFM_EVT:
        case AVDT_OPEN_IND_EVT: {
            tAVDT_OPEN* o = (tAVDT_OPEN*)p_data;
            TLOG("vmkd-test: avdt evt %d hdl %d err 0x%02x mtu %d", event, hdl, o->err_code, o->peer_mtu);
            return;
        }
        case AVDT_CONFIG_IND_EVT:
            log_cfg("config", hdl, m->p_cfg);
            TLOG("vmkd-test: avdt evt %d hdl %d seid %d", event, hdl, m->int_seid);
            if (ate_auto_accept) AVDT_ConfigRsp(hdl, m->label, 0, 0);
            return;
        case AVDT_WRITE_CFM_EVT:
            if (m->err_code) TLOG("vmkd-test: avdt evt %d hdl %d err 0x%02x", event, hdl, m->err_code);
            return;
        case AVDT_CLOSE_CFM_EVT:
        case AVDT_CLOSE_IND_EVT:
        case AVDT_SUSPEND_IND_EVT:
            if (hdl == ate_tone.hdl) tone_stop();
            break;
        default:
            break;
    }
    TLOG("vmkd-test: avdt evt %d hdl %d err 0x%02x", event, hdl,
         (p_data && event != AVDT_REPORT_CONN_EVT && event != AVDT_REPORT_DISCONN_EVT) ? m->err_code : 0);
}

/* the encoder's parameters from a stream's SBC configuration */
static BOOLEAN tone_setup(const UINT8* ci) {
    static const UINT32 rates[4] = {16000, 32000, 44100, 48000};
    tSBC_ENCODER* e = &ate_tone.enc;
    memset(e, 0, sizeof(*e));
    UINT8 f = ci[3] >> 4, md = ci[3] & 0x0F, b = ci[4] >> 4, s = (ci[4] >> 2) & 3, a = ci[4] & 3;
    e->freq_idx = f == 8   ? SBC_sf16000
                  : f == 4 ? SBC_sf32000
                  : f == 2 ? SBC_sf44100
                  : f == 1 ? SBC_sf48000
                           : -1;
    e->chan_mode = md == 8   ? SBC_MONO
                   : md == 4 ? SBC_DUAL
                   : md == 2 ? SBC_STEREO
                   : md == 1 ? SBC_JOINT_STEREO
                             : -1;
    e->n_blocks = b == 8 ? 4 : b == 4 ? 8 : b == 2 ? 12 : b == 1 ? 16 : 0;
    e->n_subbands = s == 2 ? 4 : s == 1 ? 8 : 0;
    e->alloc_method = a == 2 ? SBC_SNR : SBC_LOUDNESS;
    if (e->freq_idx < 0 || e->chan_mode < 0 || !e->n_blocks || !e->n_subbands) return FALSE;
    e->bitrate_kbps = 328;
    SBC_Encoder_Init(e);
    if (e->bitpool > ci[6]) e->bitpool = ci[6];
    if (e->bitpool < ci[5]) e->bitpool = ci[5];
    ate_tone.rate = rates[e->freq_idx];
    return TRUE;
}

/* one media packet of per_pkt frames */
static void tone_send(void) {
    tSBC_ENCODER* e = &ate_tone.enc;
    UINT32 spf = (UINT32)(e->n_blocks * e->n_subbands);
    UINT8 n = (UINT8)(ate_tone.frames_left < ate_tone.per_pkt ? ate_tone.frames_left : ate_tone.per_pkt);
    BT_HDR* p =
        (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + ATE_MEDIA_OFFSET + 1 + n * SBC_MAX_FRAME_BYTES));
    if (p == NULL) return;
    UINT8* d = (UINT8*)(p + 1) + ATE_MEDIA_OFFSET;
    d[0] = n; /* payload header: the number of frames */
    UINT8* out = d + 1;
    static int16_t pcm[SBC_MAX_NUM_OF_BLOCKS * SBC_MAX_NUM_OF_SUBBANDS * SBC_MAX_NUM_OF_CHANNELS];
    for (UINT8 k = 0; k < n; k++) {
        for (UINT32 i = 0; i < spf; i++) {
            double t = (double)(ate_tone.frame_no * spf + i) / ate_tone.rate;
            int16_t v = (int16_t)lrint(8000.0 * sin(2.0 * M_PI * ate_tone.freq * t));
            for (int c = 0; c < e->n_channels; c++) pcm[i * e->n_channels + c] = v;
        }
        if (ate_tone.pcm) fwrite(pcm, sizeof(int16_t), spf * e->n_channels, ate_tone.pcm);
        e->pcm_in = pcm;
        e->out_base = out;
        e->frames_now = 1;
        SBC_Encoder(e);
        out = e->out_pos;
        ate_tone.frame_no++;
    }
    p->offset = ATE_MEDIA_OFFSET;
    p->len = (UINT16)(out - d);
    ate_tone.frames_left -= n;
    UINT32 ts = ate_tone.ts;
    ate_tone.ts += n * spf;
    AVDT_WriteReq(ate_tone.hdl, p, ts, 96);
}

static void tone_tick(tGKI_TIMER_LIST_ENTRY*) {
    if (!ate_tone.running) return;
    if (ate_tone.frames_left == 0) {
        TLOG("vmkd-test: avdt tone done hdl %d frames %u", ate_tone.hdl, ate_tone.frame_no);
        tone_stop();
        return;
    }
    tone_send();
    btu_start_quick_timer(&ate_tone.tle, ATE_TTYPE_TONE, ATE_TONE_TICKS);
}

static UINT8 hdl_arg(const char* s) {
    return s ? (UINT8)atoi(s) : 0;
}

int btm_test_entry_avdt(const char* cmd, const char* const* arg) {
    BD_ADDR a;
    if (!strcmp(cmd, "avdt-register")) {
        tAVDT_REGISTRATION r = {672, 4, 4, 2, 0};
        if (arg[0]) r.ctrl_mtu = (UINT16)atoi(arg[0]);
        if (arg[1]) r.ret_tout = (UINT8)atoi(arg[1]);
        if (arg[2]) r.sig_tout = (UINT8)atoi(arg[2]);
        if (arg[3]) r.idle_tout = (UINT8)atoi(arg[3]);
        AVDT_Register(&r, ate_ctrl_cback);
        BTM_SetSecurityLevel(FALSE, "", 37, 0, AVDT_PSM, 7, 0);
        return 0;
    }
    if (!strcmp(cmd, "avdt-create") && arg[0]) {
        tAVDT_STREAM_CREATE cs;
        memset(&cs, 0, sizeof(cs));
        memcpy(cs.cfg.codec_info, ate_sbc, sizeof(ate_sbc));
        cs.cfg.codec_info[3] = 0xFF; /* every frequency and mode */
        cs.cfg.codec_info[4] = 0xFF;
        cs.cfg.num_codec = 1;
        cs.cfg.psc_mask = (UINT16)(arg[2] ? strtoul(arg[2], NULL, 0) : AVDT_PSC_TRANS);
        cs.p_ctrl_cback = ate_strm_cback;
        cs.mtu = 672;
        cs.tsep = strcmp(arg[0], "snk") == 0 ? AVDT_TSEP_SNK : AVDT_TSEP_SRC;
        cs.nsc_mask = (UINT16)(arg[1] ? strtoul(arg[1], NULL, 0) : 0);
        /* a content-protection capability of that many bytes (type 0x0002 and filler) */
        int plen = arg[2] && arg[3] ? atoi(arg[3]) : 0;
        if (plen >= 2 && plen < AVDT_PROTECT_SIZE) {
            cs.cfg.protect_info[0] = (UINT8)plen;
            cs.cfg.protect_info[1] = 0x02;
            for (int i = 2; i < plen; i++) cs.cfg.protect_info[1 + i] = (UINT8)i;
            cs.cfg.num_protect = 1;
        }
        UINT8 h = 0;
        UINT16 r = AVDT_CreateStream(&h, &cs);
        TLOG("vmkd-test: avdt handle %d", h);
        return r;
    }
    if (!strcmp(cmd, "avdt-accept") && arg[0]) {
        ate_auto_accept = strcmp(arg[0], "off") != 0;
        return 0;
    }
    if (!strcmp(cmd, "avdt-config-rsp") && arg[2])
        return AVDT_ConfigRsp(hdl_arg(arg[0]), (UINT8)atoi(arg[1]), (UINT8)strtoul(arg[2], NULL, 0),
                              arg[3] ? (UINT8)atoi(arg[3]) : 0);
    if (!strcmp(cmd, "avdt-discover") && parse_bda(arg[0], a))
        return AVDT_DiscoverReq(a, ate_seps, ATE_MAX_SEPS, ate_ctrl_cback);
    if (!strcmp(cmd, "avdt-getcap") && parse_bda(arg[0], a) && arg[1]) {
        memset(&ate_caps, 0, sizeof(ate_caps));
        if (arg[2] && !strcmp(arg[2], "all"))
            return AVDT_GetAllCapReq(a, (UINT8)atoi(arg[1]), &ate_caps, ate_ctrl_cback);
        return AVDT_GetCapReq(a, (UINT8)atoi(arg[1]), &ate_caps, ate_ctrl_cback);
    }
    if (!strcmp(cmd, "avdt-open") && arg[2] && parse_bda(arg[1], a)) {
        static tAVDT_CFG cfg;
        memset(&cfg, 0, sizeof(cfg));
        memcpy(cfg.codec_info, ate_sbc, sizeof(ate_sbc));
        cfg.num_codec = 1;
        cfg.psc_mask = (UINT16)(arg[3] ? strtoul(arg[3], NULL, 0) : AVDT_PSC_TRANS);
        return AVDT_OpenReq(hdl_arg(arg[0]), a, (UINT8)atoi(arg[2]), &cfg);
    }
    if (!strcmp(cmd, "avdt-start") && arg[0]) {
        UINT8 h[4];
        UINT8 n = 0;
        while (n < 4 && arg[n]) h[n] = hdl_arg(arg[n]), n++;
        return AVDT_StartReq(h, n);
    }
    if (!strcmp(cmd, "avdt-suspend") && arg[0]) {
        UINT8 h = hdl_arg(arg[0]);
        return AVDT_SuspendReq(&h, 1);
    }
    if (!strcmp(cmd, "avdt-close") && arg[0]) return AVDT_CloseReq(hdl_arg(arg[0]));
    if (!strcmp(cmd, "avdt-abort") && arg[0]) return AVDT_AbortReq(hdl_arg(arg[0]));
    if (!strcmp(cmd, "avdt-remove") && arg[0]) return AVDT_RemoveStream(hdl_arg(arg[0]));
    if (!strcmp(cmd, "avdt-getconfig") && arg[0]) return AVDT_GetConfigReq(hdl_arg(arg[0]));
    if (!strcmp(cmd, "avdt-delay") && arg[2])
        return AVDT_DelayReport(hdl_arg(arg[0]), (UINT8)atoi(arg[1]), (UINT16)atoi(arg[2]));
    if (!strcmp(cmd, "avdt-connect") && parse_bda(arg[0], a)) return AVDT_ConnectReq(a, 0, ate_ctrl_cback);
    if (!strcmp(cmd, "avdt-disconnect") && parse_bda(arg[0], a)) return AVDT_DisconnectReq(a, ate_ctrl_cback);
    if (!strcmp(cmd, "avdt-state") && arg[0]) {
        tAVDT_SCB* s = avdt_scb_by_hdl(hdl_arg(arg[0]));
        if (s == NULL) return -1;
        TLOG("vmkd-test: avdt state hdl %d %d in_use %d lcid 0x%04x", hdl_arg(arg[0]), s->state, s->in_use,
             AVDT_GetL2CapChannel(hdl_arg(arg[0])));
        return s->state;
    }
    /* avdt-tone HDL FREQ FRAMES [PER_PACKET [PCM_FILE]] */
    if (!strcmp(cmd, "avdt-tone") && arg[2]) {
        tAVDT_SCB* s = avdt_scb_by_hdl(hdl_arg(arg[0]));
        if (s == NULL || s->state != AVDT_SCB_STREAM_ST) return -1;
        tone_stop();
        if (!tone_setup(s->curr_cfg.codec_info)) return -1;
        ate_tone.hdl = hdl_arg(arg[0]);
        ate_tone.freq = (UINT32)atoi(arg[1]);
        ate_tone.frames_left = (UINT32)atoi(arg[2]);
        ate_tone.per_pkt = (UINT8)(arg[3] ? atoi(arg[3]) : 5);
        if (ate_tone.per_pkt < 1 || ate_tone.per_pkt > 15) ate_tone.per_pkt = 5;
        ate_tone.frame_no = 0;
        ate_tone.ts = 0;
        ate_tone.pcm = arg[4] ? fopen(arg[4], "wb") : NULL;
        btu_route_timer_types(ATE_TTYPE_TONE, ATE_TTYPE_TONE, TRUE, tone_tick);
        ate_tone.running = TRUE;
        TLOG("vmkd-test: avdt tone hdl %d rate %u bitpool %d", ate_tone.hdl, ate_tone.rate,
             ate_tone.enc.bitpool);
        tone_tick(&ate_tone.tle);
        return 0;
    }
    return -1;
}
