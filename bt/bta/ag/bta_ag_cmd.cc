/* The audio gateway's AT command tables and handlers, and its results, indicators and ring. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"
#include "port_api.h"

/* headset commands */
enum { BTA_AG_HS_CMD_CKPD, BTA_AG_HS_CMD_VGS, BTA_AG_HS_CMD_VGM };
// Rows must stay in the order of the enum above, since the parser hands back the row's index and
// bta_ag_hsp_cb_evt is read with it. The limits 200 and 200 let +CKPD take that one value. The
// empty name ends the table.
static const tBTA_AG_AT_CMD bta_ag_hsp_cmd[] = {{"+CKPD", BTA_AG_AT_SET, BTA_AG_AT_INT, 200, 200},
                                                {"+VGS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
                                                {"+VGM", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
                                                {"", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0}};
static const UINT8 bta_ag_hsp_cb_evt[] = {BTA_AG_AT_CKPD_EVT, BTA_AG_SPK_EVT, BTA_AG_MIC_EVT};

/* hands-free commands */
enum {
    BTA_AG_HF_CMD_A,
    BTA_AG_HF_CMD_D,
    BTA_AG_HF_CMD_VGS,
    BTA_AG_HF_CMD_VGM,
    BTA_AG_HF_CMD_CCWA,
    BTA_AG_HF_CMD_CHLD,
    BTA_AG_HF_CMD_CHUP,
    BTA_AG_HF_CMD_CIND,
    BTA_AG_HF_CMD_CLIP,
    BTA_AG_HF_CMD_CMER,
    BTA_AG_HF_CMD_VTS,
    BTA_AG_HF_CMD_BINP,
    BTA_AG_HF_CMD_BLDN,
    BTA_AG_HF_CMD_BVRA,
    BTA_AG_HF_CMD_BRSF,
    BTA_AG_HF_CMD_NREC,
    BTA_AG_HF_CMD_CNUM,
    BTA_AG_HF_CMD_BTRH,
    BTA_AG_HF_CMD_CLCC,
    BTA_AG_HF_CMD_COPS,
    BTA_AG_HF_CMD_CMEE,
    BTA_AG_HF_CMD_BIA,
    BTA_AG_HF_CMD_CBC,
    BTA_AG_HF_CMD_BCC,
    BTA_AG_HF_CMD_BCS,
    BTA_AG_HF_CMD_BAC
};
// Row order must match both the enum above and bta_ag_hfp_cb_evt. The limits are checked by the
// parser for integer SET commands alone: +NREC accepts just 0 and +BINP just 1, while the limits
// on string rows such as +CHLD and +BIA are not applied there. "A" and "D" match whatever starts
// with that letter, so a new command with such a name would have to stand before them.
static const tBTA_AG_AT_CMD bta_ag_hfp_cmd[] = {
    {"A", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"D", BTA_AG_AT_NONE | BTA_AG_AT_FREE, BTA_AG_AT_STR, 0, 0},
    {"+VGS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+VGM", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+CCWA", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+CHLD", BTA_AG_AT_SET | BTA_AG_AT_TEST, BTA_AG_AT_STR, 0, 4},
    {"+CHUP", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+CIND", BTA_AG_AT_READ | BTA_AG_AT_TEST, BTA_AG_AT_STR, 0, 0},
    {"+CLIP", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+CMER", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+VTS", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+BINP", BTA_AG_AT_SET, BTA_AG_AT_INT, 1, 1},
    {"+BLDN", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BVRA", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+BRSF", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 32767},
    {"+NREC", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 0},
    {"+CNUM", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BTRH", BTA_AG_AT_READ | BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 2},
    {"+CLCC", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+COPS", BTA_AG_AT_READ | BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+CMEE", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+BIA", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 20},
    {"+CBC", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 100},
    {"+BCC", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BCS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 32767},
    {"+BAC", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0}};
#define N 0 /* no event */
// Gives the application event for each row of the table above. N marks a command that is dealt
// with here or ignored, and bta_ag_at_hfp_cback sends no event for it.
static const UINT8 bta_ag_hfp_cb_evt[] = {BTA_AG_AT_A_EVT,
                                          BTA_AG_AT_D_EVT,
                                          BTA_AG_SPK_EVT,
                                          BTA_AG_MIC_EVT,
                                          N,
                                          BTA_AG_AT_CHLD_EVT,
                                          BTA_AG_AT_CHUP_EVT,
                                          BTA_AG_AT_CIND_EVT,
                                          N,
                                          N,
                                          BTA_AG_AT_VTS_EVT,
                                          BTA_AG_AT_BINP_EVT,
                                          BTA_AG_AT_BLDN_EVT,
                                          BTA_AG_AT_BVRA_EVT,
                                          N,
                                          BTA_AG_AT_NREC_EVT,
                                          BTA_AG_AT_CNUM_EVT,
                                          BTA_AG_AT_BTRH_EVT,
                                          BTA_AG_AT_CLCC_EVT,
                                          BTA_AG_AT_COPS_EVT,
                                          N,
                                          N,
                                          BTA_AG_AT_CBC_EVT,
                                          N,
                                          N,
                                          N};
#undef N

// Indexed by service, headset first and hands-free second. The callback table below needs the same
// order, because a command index means something only within its own table.
const tBTA_AG_AT_CMD* const bta_ag_at_tbl[BTA_AG_NUM_IDX] = {bta_ag_hsp_cmd, bta_ag_hfp_cmd};
tBTA_AG_AT_CMD_CBACK* const bta_ag_at_cback_tbl[BTA_AG_NUM_IDX] = {bta_ag_at_hsp_cback, bta_ag_at_hfp_cback};

/* results */
enum {
    BTA_AG_RES_OK,
    BTA_AG_RES_ERROR,
    BTA_AG_RES_RING,
    BTA_AG_RES_VGS,
    BTA_AG_RES_VGM,
    BTA_AG_RES_CCWA,
    BTA_AG_RES_CHLD,
    BTA_AG_RES_CIND,
    BTA_AG_RES_CLIP,
    BTA_AG_RES_CIEV,
    BTA_AG_RES_BINP,
    BTA_AG_RES_BVRA,
    BTA_AG_RES_BRSF,
    BTA_AG_RES_BSIR,
    BTA_AG_RES_CNUM,
    BTA_AG_RES_BTRH,
    BTA_AG_RES_CLCC,
    BTA_AG_RES_COPS,
    BTA_AG_RES_CMEE,
    BTA_AG_RES_BCS,
    BTA_AG_RES_UNAT
};
#define BTA_AG_RES_FMT_NONE 0
#define BTA_AG_RES_FMT_INT 1
#define BTA_AG_RES_FMT_STR 2
// One result line: the fixed text it starts with, and whether a number, a string or nothing
// follows.
typedef struct {
    const char* p_res;
    UINT8 fmt;
} tBTA_AG_RESULT;
// Indexed by the result enum, so both must be changed together. The names carry their own colon
// and space. The last row has no name, so an unlisted answer goes out exactly as the application
// wrote it.
static const tBTA_AG_RESULT bta_ag_result_tbl[] = {
    {"OK", BTA_AG_RES_FMT_NONE},          {"ERROR", BTA_AG_RES_FMT_NONE},  {"RING", BTA_AG_RES_FMT_NONE},
    {"+VGS: ", BTA_AG_RES_FMT_INT},       {"+VGM: ", BTA_AG_RES_FMT_INT},  {"+CCWA: ", BTA_AG_RES_FMT_STR},
    {"+CHLD: ", BTA_AG_RES_FMT_STR},      {"+CIND: ", BTA_AG_RES_FMT_STR}, {"+CLIP: ", BTA_AG_RES_FMT_STR},
    {"+CIEV: ", BTA_AG_RES_FMT_STR},      {"+BINP: ", BTA_AG_RES_FMT_STR}, {"+BVRA: ", BTA_AG_RES_FMT_INT},
    {"+BRSF: ", BTA_AG_RES_FMT_INT},      {"+BSIR: ", BTA_AG_RES_FMT_INT}, {"+CNUM: ", BTA_AG_RES_FMT_STR},
    {"+BTRH: ", BTA_AG_RES_FMT_INT},      {"+CLCC: ", BTA_AG_RES_FMT_STR}, {"+COPS: ", BTA_AG_RES_FMT_STR},
    {"+CME ERROR: ", BTA_AG_RES_FMT_INT}, {"+BCS: ", BTA_AG_RES_FMT_INT},  {"", BTA_AG_RES_FMT_STR}};

// Turns the application's result code into a row of bta_ag_result_tbl. A 0 fills the place of
// codes that the handlers deal with by other means; looked up, it would come out as "OK".
static const UINT8 bta_ag_trans_result[] = {BTA_AG_RES_VGS,
                                            BTA_AG_RES_VGM,
                                            BTA_AG_RES_BSIR,
                                            BTA_AG_RES_CIND,
                                            BTA_AG_RES_BINP,
                                            BTA_AG_RES_CIEV,
                                            BTA_AG_RES_BVRA,
                                            BTA_AG_RES_CNUM,
                                            BTA_AG_RES_BTRH,
                                            BTA_AG_RES_CLCC,
                                            BTA_AG_RES_COPS,
                                            0,
                                            0,
                                            BTA_AG_RES_CCWA,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            BTA_AG_RES_UNAT};
// The callsetup value that follows from each result code: 1 for an incoming or waiting call, 2 for
// an outgoing one, 3 once the far end is alerted. The others give 0, which ends a setup that was
// under way.
static const UINT8 bta_ag_callsetup_ind_tbl[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 1, 0, 1, 2, 3, 0, 0, 0, 0, 0};

#define BTA_AG_ERR_OP_NOT_SUPPORTED 4
#define BTA_AG_ERR_INV_INDEX 21
#define BTA_AG_ERR_INV_CHAR_IN_TSTR 25
#define BTA_AG_ERR_INV_CHAR_IN_DSTR 27
#define BTA_AG_CMD_MAX_VAL 32767
#define BTA_AG_NUM_BIA 20

// Builds one line as CR LF, name, value, CR LF and writes it to the peer's port. Which of p_arg
// and int_arg is used depends on the row's format, so callers pass NULL or 0 for the other. The 32
// spare bytes of buf cover the line ends and the longest name, and a string value is cut to
// BTA_AG_AT_MAX_LEN.
void bta_ag_send_result(tBTA_AG_SCB* p_scb, UINT8 code, const char* p_arg, INT16 int_arg) {
    char buf[BTA_AG_AT_MAX_LEN + 32];
    char* p = buf;
    const tBTA_AG_RESULT* p_res = &bta_ag_result_tbl[code];
    *p++ = '\r';
    *p++ = '\n';
    size_t n = strlen(p_res->p_res);
    memcpy(p, p_res->p_res, n);
    /* a headset's gains are "+VGS=" and "+VGM=" */
    if (p_scb->conn_service == BTA_AG_HSP && (code == BTA_AG_RES_VGS || code == BTA_AG_RES_VGM)) p[4] = '=';
    // The pointer moves on after the sign has been changed, because p[4] counts from the start of
    // the name: "+VGS: " becomes "+VGS= ".
    p += n;
    if (p_res->fmt == BTA_AG_RES_FMT_INT) {
        // The value is printed as unsigned, so -1 would go out as 65535.
        p += utl_itoa((UINT16)int_arg, p);
    } else if (p_res->fmt == BTA_AG_RES_FMT_STR && p_arg != NULL) {
        size_t m = strnlen(p_arg, BTA_AG_AT_MAX_LEN);
        memcpy(p, p_arg, m);
        p += m;
    }
    *p++ = '\r';
    *p++ = '\n';
    UINT16 len = (UINT16)(p - buf);
    UINT16 done = 0;
    // The port may take part of the line: if 12 of 20 bytes go, the next turn offers the other 8.
    // A write that takes nothing ends the loop, which would otherwise spin; the rest of the line
    // is then lost.
    while (done < len) {
        UINT16 w = 0;
        if (PORT_WriteData(p_scb->conn_handle, buf + done, (UINT16)(len - done), &w) != PORT_SUCCESS ||
            w == 0)
            break;
        done = (UINT16)(done + w);
    }
}

void bta_ag_send_ok(tBTA_AG_SCB* p_scb) {
    bta_ag_send_result(p_scb, BTA_AG_RES_OK, NULL, 0);
}

// The number reaches only a hands-free peer that has switched extended errors on with AT+CMEE=1:
// code 21 gives "+CME ERROR: 21" there and plain "ERROR" elsewhere.
void bta_ag_send_error(tBTA_AG_SCB* p_scb, INT16 errcode) {
    if (p_scb->conn_service == BTA_AG_HFP && p_scb->cmee_enabled)
        bta_ag_send_result(p_scb, BTA_AG_RES_CMEE, NULL, errcode);
    else
        bta_ag_send_result(p_scb, BTA_AG_RES_ERROR, NULL, 0);
}

// Reports one indicator, and remembers the last call, callsetup and callheld values so that a
// repeat is not sent. The peer's AT+BIA mask does not apply to those three. With on_demand a
// repeat is sent as well; the call value is still stored then, the other two are not.
void bta_ag_send_ind(tBTA_AG_SCB* p_scb, UINT16 id, UINT16 value, BOOLEAN on_demand) {
    // The longest text, "65535,65535", is 11 characters and fills this with its terminator.
    char str[12];
    if (id > 0 && id <= 32 && (p_scb->bia_masked_out & (1u << id)) && id != BTA_AG_IND_CALL &&
        id != BTA_AG_IND_CALLSETUP && id != BTA_AG_IND_CALLHELD)
        return;
    if (id == BTA_AG_IND_CALL) {
        if (!on_demand && value == p_scb->call_ind) return;
        p_scb->call_ind = (UINT8)value;
    }
    if (id == BTA_AG_IND_CALLSETUP && !on_demand) {
        if (value == p_scb->callsetup_ind) return;
        p_scb->callsetup_ind = (UINT8)value;
    }
    if (id == BTA_AG_IND_CALLHELD && !on_demand) {
        if (value == p_scb->callheld_ind) return;
        p_scb->callheld_ind = (UINT8)value;
    }
    // The stored values above change even while the peer has reporting off, so they follow the
    // call and not what was sent.
    if (p_scb->cmer_enabled) {
        snprintf(str, sizeof(str), "%u,%u", id, value);
        bta_ag_send_result(p_scb, BTA_AG_RES_CIEV, str, 0);
    }
}

// Works out the call and callsetup indicators from a result code and sends those that changed,
// call first. With call 0 and callsetup 1, an answered incoming call sends "1,1" and then "2,0".
// The leading 1 and 2 are the places of "call" and "callsetup" in the cind_info list.
void bta_ag_send_call_inds(tBTA_AG_SCB* p_scb, tBTA_AG_RES result) {
    // Only these results start or end a call; with others, such as a waiting call, the call
    // indicator keeps its value.
    if (result == BTA_AG_IN_CALL_CONN_RES || result == BTA_AG_OUT_CALL_CONN_RES ||
        result == BTA_AG_IN_CALL_HELD_RES || result == BTA_AG_END_CALL_RES) {
        UINT8 call = (result == BTA_AG_END_CALL_RES) ? 0 : 1;
        if (call != p_scb->call_ind) {
            p_scb->call_ind = call;
            if (p_scb->cmer_enabled) {
                char str[8];
                snprintf(str, sizeof(str), "1,%u", call);
                bta_ag_send_result(p_scb, BTA_AG_RES_CIEV, str, 0);
            }
        }
    }
    // A code beyond the table counts as no setup, which keeps the read within bounds.
    UINT8 callsetup = (result < sizeof(bta_ag_callsetup_ind_tbl)) ? bta_ag_callsetup_ind_tbl[result] : 0;
    if (callsetup != p_scb->callsetup_ind) {
        p_scb->callsetup_ind = callsetup;
        if (p_scb->cmer_enabled) {
            char str[8];
            snprintf(str, sizeof(str), "2,%u", callsetup);
            bta_ag_send_result(p_scb, BTA_AG_RES_CIEV, str, 0);
        }
    }
}

BOOLEAN bta_ag_inband_enabled(tBTA_AG_SCB* p_scb) {
    // A second open connection rules out in-band ringing, whatever the setting says.
    return p_scb->inband_enabled && !bta_ag_other_scb_open(p_scb);
}

// Rings once and starts the timer again, so ringing goes on until a result handler stops that
// timer. The caller's number follows each ring if the peer asked for it and one is stored.
void bta_ag_send_ring(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    bta_ag_send_result(p_scb, BTA_AG_RES_RING, NULL, 0);
    if (p_scb->conn_service == BTA_AG_HFP && p_scb->clip_enabled && p_scb->clip[0] != '\0')
        bta_ag_send_result(p_scb, BTA_AG_RES_CLIP, p_scb->clip, 0);
    bta_sys_start_timer(&p_scb->timer, BTA_AG_RING_TOUT_EVT, BTA_AG_RING_TOUT);
}

/* "number,type" within the 514 bytes of clip: a number too long for it is cut */
void bta_ag_set_clip(tBTA_AG_SCB* p_scb, const char* number, UINT16 type) {
    char suffix[8];
    int sl = snprintf(suffix, sizeof(suffix), ",%u", type);
    // The type is kept whole and the number gives way. Type 129 makes ",129", 4 characters, so 514
    // - 1 - 4 leaves 509 for the number.
    size_t room = sizeof(p_scb->clip) - 1 - (size_t)sl;
    size_t nl = strnlen(number, room);
    memcpy(p_scb->clip, number, nl);
    // The extra byte copies the terminator along with the suffix.
    memcpy(p_scb->clip + nl, suffix, (size_t)sl + 1);
}

// The value lives on the caller's stack, so the application must copy what it wants to keep after
// its callback returns.
static void bta_ag_send_event(tBTA_AG_SCB* p_scb, UINT8 event, tBTA_AG_VAL* p_val) {
    (*bta_ag_cb.p_cback)(event, (tBTA_AG*)p_val);
}

// Fields not set here are zero, so the application never sees leftovers from the stack. The
// argument is cut to BTA_AG_AT_MAX_LEN, and a NULL one gives an empty string.
static void bta_ag_fill_val(tBTA_AG_SCB* p_scb, tBTA_AG_VAL* p_val, const char* p_arg, INT16 int_arg) {
    memset(p_val, 0, sizeof(*p_val));
    p_val->hdr.handle = bta_ag_scb_to_idx(p_scb);
    p_val->hdr.app_id = p_scb->app_id;
    p_val->num = (UINT16)int_arg;
    if (p_arg != NULL) {
        strncpy(p_val->str, p_arg, BTA_AG_AT_MAX_LEN);
        p_val->str[BTA_AG_AT_MAX_LEN] = '\0';
    }
}

void bta_ag_at_hsp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg) {
    tBTA_AG_SCB* p_scb = (tBTA_AG_SCB*)p_user;
    tBTA_AG_VAL val;
    APPL_TRACE_DEBUG("AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg, p_arg);
    // The OK goes out before the application hears of the command, so it precedes anything the
    // application sends in reply. The parser has already refused values out of range.
    bta_ag_send_ok(p_scb);
    bta_ag_fill_val(p_scb, &val, p_arg, int_arg);
    bta_ag_send_event(p_scb, bta_ag_hsp_cb_evt[cmd], &val);
}

/* AT+BIA: positions 1..20 in order, "0" off, "1" on, empty unchanged */
static BOOLEAN bta_ag_parse_bia(tBTA_AG_SCB* p_scb, const char* p_arg) {
    // Changes are made on a copy and stored after the whole list has passed, so a bad entry late
    // in the list leaves the old mask as it was. With ",1,0" indicator 1 keeps its setting, bit 2
    // is cleared and bit 3 is set, a set bit meaning off.
    UINT32 mask = p_scb->bia_masked_out;
    int ind = 1;
    const char* p = p_arg;
    for (;;) {
        // A comma after the twentieth place would start a twenty-first, so such a list is refused.
        if (ind > BTA_AG_NUM_BIA) return FALSE;
        if (*p == '0' || *p == '1') {
            if (*p == '0')
                mask |= (1u << ind);
            else
                mask &= ~(1u << ind);
            p++;
            if (*p != ',' && *p != '\0') return FALSE;
        } else if (*p != ',' && *p != '\0') {
            return FALSE;
        }
        if (*p == '\0') break;
        p++; /* the comma */
        ind++;
    }
    p_scb->bia_masked_out = mask;
    return TRUE;
}

// Handles a hands-free command that the parser has matched. The event comes from the table and val
// is filled in first; a case may answer the peer, change val, or set event to 0 so that the
// application hears nothing, as it does after an error. Commands that pass without an OK here are
// left for the application to answer.
void bta_ag_at_hfp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg) {
    tBTA_AG_SCB* p_scb = (tBTA_AG_SCB*)p_user;
    tBTA_AG_VAL val;
    UINT8 event = bta_ag_hfp_cb_evt[cmd];
    APPL_TRACE_DEBUG("HFP AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg, p_arg);
    bta_ag_fill_val(p_scb, &val, p_arg, int_arg);

    switch (cmd) {
        case BTA_AG_HF_CMD_A:
        case BTA_AG_HF_CMD_VGS:
        case BTA_AG_HF_CMD_VGM:
        case BTA_AG_HF_CMD_CHUP:
        case BTA_AG_HF_CMD_CBC:
            bta_ag_send_ok(p_scb);
            break;
        case BTA_AG_HF_CMD_D:
            // Three forms share this command: ">" and a number for a memory entry, "V" for a VoIP
            // call, which both sides must support, and otherwise a dial string. "ATD12x;" fails
            // the last test and gets an error. An accepted dial gets no OK here.
            if (p_arg[0] == '>') {
                if (!utl_isintstr(p_arg + 1)) {
                    event = 0;
                    bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_DSTR);
                }
            } else if (p_arg[0] == 'V') {
                if (!(p_scb->peer_features & BTA_AG_PEER_FEAT_VOIP) ||
                    !(p_scb->features & BTA_AG_FEAT_VOIP)) {
                    event = 0;
                    bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
                }
            } else if (!utl_isdialstr(p_arg)) {
                event = 0;
                bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_DSTR);
            }
            break;
        case BTA_AG_HF_CMD_CCWA:
            p_scb->ccwa_enabled = (BOOLEAN)int_arg;
            bta_ag_send_ok(p_scb);
            break;
        case BTA_AG_HF_CMD_CLIP:
            p_scb->clip_enabled = (BOOLEAN)int_arg;
            bta_ag_send_ok(p_scb);
            break;
        case BTA_AG_HF_CMD_CMER: {
            // A field that is empty or not given stays at -1, so "3,0,0" leaves v[3] at -1 and is
            // refused, while "3,0,0,1" passes.
            int v[4] = {-1, -1, -1, -1};
            const char* p = p_arg;
            for (int i = 0; i < 4 && *p != '\0'; i++) {
                if (*p >= '0' && *p <= '9') {
                    int x = 0;
                    while (*p >= '0' && *p <= '9' && x < 10000) x = x * 10 + (*p++ - '0');
                    v[i] = x;
                }
                while (*p != '\0' && *p != ',') p++;
                if (*p == ',') p++;
            }
            if (v[0] < 0 || v[3] < 0) {
                bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_TSTR);
            } else {
                // Modes other than 3 are acknowledged too, but leave reporting as it was.
                if (v[0] == 3 && (v[3] == 0 || v[3] == 1)) p_scb->cmer_enabled = (BOOLEAN)v[3];
                bta_ag_send_ok(p_scb);
                // Indicator reporting is the last step of the connection unless both sides have
                // three-way calling; then AT+CHLD=? follows and opens it. The OK has already gone
                // out by this point.
                if (!p_scb->svc_conn &&
                    !((p_scb->features & BTA_AG_FEAT_3WAY) && (p_scb->peer_features & BTA_AG_PEER_FEAT_3WAY)))
                    bta_ag_svc_conn_open(p_scb, NULL);
            }
            event = 0;
            break;
        }
        case BTA_AG_HF_CMD_CHLD:
            if (arg_type == BTA_AG_AT_TEST) {
                // The longer list needs a version above 1.4 and the feature on both sides, so
                // AT+BRSF has to come before this for the peer's bits to be known.
                BOOLEAN ecc = p_scb->peer_version > BTA_AG_VERSION_1_4 &&
                              (p_scb->features & BTA_AG_FEAT_ECC) &&
                              (p_scb->peer_features & BTA_AG_PEER_FEAT_ECC);
                bta_ag_send_result(p_scb, BTA_AG_RES_CHLD,
                                   ecc ? p_bta_ag_cfg->chld_val_ecc : p_bta_ag_cfg->chld_val, 0);
                bta_ag_send_ok(p_scb);
                bta_ag_svc_conn_open(p_scb, NULL);
                event = 0;
            } else {
                // A second character starts a call index: "12" is action 1 on call 2. An index
                // outside 0 to 254 becomes 0, which stands for no index, and a real one is refused
                // unless both sides have enhanced call control.
                if (p_arg[0] != '\0' && p_arg[1] != '\0') {
                    INT16 idx = utl_str2int(p_arg + 1);
                    val.idx = (idx < 0 || idx > 254) ? 0 : (UINT8)idx;
                    if (val.idx != 0 && (!(p_scb->features & BTA_AG_FEAT_ECC) ||
                                         !(p_scb->peer_features & BTA_AG_PEER_FEAT_ECC))) {
                        bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
                        event = 0;
                        break;
                    }
                }
                // After a swap the held state may have the same value as before, and
                // bta_ag_send_ind would drop it as a repeat. The 3 lies outside the 0 to 2 that
                // the indicator can take, so the next report differs and goes out.
                if (p_arg[0] == '2') {
                    for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
                        tBTA_AG_SCB* p = &bta_ag_cb.scb[i];
                        if (p->in_use && p->call_ind == 1 && p->callsetup_ind == 0) p->callheld_ind = 3;
                    }
                }
            }
            break;
        case BTA_AG_HF_CMD_CIND:
            // The test form gets the fixed list of indicators. A read needs current values, so it
            // goes on to the application, which answers with BTA_AG_CIND_RES.
            if (arg_type == BTA_AG_AT_TEST) {
                bta_ag_send_result(p_scb, BTA_AG_RES_CIND, p_bta_ag_cfg->cind_info, 0);
                bta_ag_send_ok(p_scb);
                event = 0;
            }
            break;
        case BTA_AG_HF_CMD_VTS:
            // Exactly one tone per command: "12" is refused.
            if (strlen(p_arg) == 1) {
                bta_ag_send_ok(p_scb);
            } else {
                event = 0;
                bta_ag_send_error(p_scb, BTA_AG_ERR_INV_CHAR_IN_TSTR);
            }
            break;
        case BTA_AG_HF_CMD_BINP:
            if (!(p_scb->features & BTA_AG_FEAT_VTAG)) {
                event = 0;
                bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
            }
            break;
        case BTA_AG_HF_CMD_BVRA:
            if (p_scb->features & BTA_AG_FEAT_VREC) {
                bta_ag_send_ok(p_scb);
            } else {
                event = 0;
                bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
            }
            break;
        case BTA_AG_HF_CMD_BRSF:
            // The peer's bits are kept before the answer goes out, and AT+CMER, AT+CHLD and ATDV
            // are later decided by them. In return the peer sees just the low 11 bits of our own
            // features.
            p_scb->peer_features = (UINT16)int_arg;
            bta_ag_send_result(p_scb, BTA_AG_RES_BRSF, NULL, (INT16)(p_scb->features & 0x7FF));
            bta_ag_send_ok(p_scb);
            break;
        case BTA_AG_HF_CMD_NREC:
            if (p_scb->features & BTA_AG_FEAT_ECNR) {
                bta_ag_send_ok(p_scb);
            } else {
                event = 0;
                bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
            }
            break;
        case BTA_AG_HF_CMD_BTRH:
            if (!(p_scb->features & BTA_AG_FEAT_BTRH)) {
                event = 0;
                bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
            } else if (arg_type == BTA_AG_AT_SET) {
                // A new hold state is reported on every instance in use, while the OK goes just to
                // the one that asked.
                for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
                    if (bta_ag_cb.scb[i].in_use)
                        bta_ag_send_result(&bta_ag_cb.scb[i], BTA_AG_RES_BTRH, NULL, int_arg);
                }
                bta_ag_send_ok(p_scb);
            } else {
                // A set carries 0 to 2, so 3 tells the application that this is a read.
                val.num = 3;
            }
            break;
        case BTA_AG_HF_CMD_CLCC:
            if (!(p_scb->features & BTA_AG_FEAT_ECS)) {
                event = 0;
                bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
            }
            break;
        case BTA_AG_HF_CMD_COPS:
            // Setting the name format is acknowledged and nothing is stored; a read goes on to the
            // application for the operator's name.
            if (arg_type == BTA_AG_AT_SET) {
                event = 0;
                bta_ag_send_ok(p_scb);
            }
            break;
        case BTA_AG_HF_CMD_CMEE:
            if (p_scb->features & BTA_AG_FEAT_EXTERR) {
                // From here on bta_ag_send_error uses the numbered form for this peer.
                p_scb->cmee_enabled = (BOOLEAN)int_arg;
                bta_ag_send_ok(p_scb);
            } else {
                bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
            }
            event = 0;
            break;
        case BTA_AG_HF_CMD_BIA:
            if (bta_ag_parse_bia(p_scb, p_arg))
                bta_ag_send_ok(p_scb);
            else
                bta_ag_send_error(p_scb, BTA_AG_ERR_INV_INDEX);
            event = 0;
            break;
        default:
            /* +BLDN, +CNUM: the event only; +BCC, +BCS, +BAC: nothing */
            break;
    }
    if (event != 0) bta_ag_send_event(p_scb, event, &val);
}

// Receives the lines the parser turned down. With unknown FALSE the command exists but its
// argument is wrong, and the peer gets an error without the application hearing of it. An unknown
// command goes to the application if that feature is on, which then answers with BTA_AG_UNAT_RES;
// otherwise it is an error as well.
void bta_ag_at_err_cback(void* p_user, BOOLEAN unknown, char* p_arg) {
    tBTA_AG_SCB* p_scb = (tBTA_AG_SCB*)p_user;
    if (unknown && (p_arg == NULL || p_arg[0] == '\0')) {
        APPL_TRACE_DEBUG("Empty AT cmd string received");
        bta_ag_send_ok(p_scb);
        return;
    }
    if (unknown && (p_scb->features & BTA_AG_FEAT_UNAT)) {
        tBTA_AG_VAL val;
        bta_ag_fill_val(p_scb, &val, p_arg, 0);
        bta_ag_send_event(p_scb, BTA_AG_AT_UNAT_EVT, &val);
        return;
    }
    bta_ag_send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
}

// Carries out an application result for a headset. There are no call indicators here, so a call
// shows up only as rings and as audio being opened or closed.
static void bta_ag_hsp_result(tBTA_AG_SCB* p_scb, tBTA_AG_API_RESULT* p_result) {
    BOOLEAN sco_ctl = !(p_scb->features & BTA_AG_FEAT_NOSCO);
    // An audio_handle equal to this instance asks for audio here, and 0 asks for none. The handle
    // of another instance leaves this one's audio alone.
    BOOLEAN this_handle = p_result->data.audio_handle == bta_ag_scb_to_idx(p_scb);
    APPL_TRACE_DEBUG("bta_ag_hsp_result : res = %d", p_result->result);
    switch (p_result->result) {
        case BTA_AG_SPK_RES:
        case BTA_AG_MIC_RES:
            bta_ag_send_result(p_scb, bta_ag_trans_result[p_result->result], NULL, (INT16)p_result->data.num);
            break;
        case BTA_AG_INBAND_RING_RES:
            p_scb->inband_enabled = p_result->data.state;
            break;
        case BTA_AG_IN_CALL_RES:
            bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
            // The ring goes out at once if audio is already up, in-band ringing is off or SCO is
            // not ours to control. Otherwise audio is opened first, and post_sco tells what to do
            // once it is up: a RING for versions up to 1.1, nothing for later ones.
            if (bta_ag_sco_is_open(p_scb) || !bta_ag_inband_enabled(p_scb) || !sco_ctl) {
                bta_ag_send_ring(p_scb, NULL);
            } else {
                p_scb->post_sco =
                    (p_scb->hsp_version <= BTA_AG_VERSION_1_1) ? BTA_AG_POST_SCO_RING : BTA_AG_POST_SCO_NONE;
                bta_ag_sco_open(p_scb, NULL);
            }
            break;
        case BTA_AG_IN_CALL_CONN_RES:
        case BTA_AG_OUT_CALL_ORIG_RES:
            // Ringing stops when the call is answered; an outgoing call shares this case but has
            // no ring timer to stop.
            if (p_result->result == BTA_AG_IN_CALL_CONN_RES) bta_sys_stop_timer(&p_scb->timer);
            if (sco_ctl) {
                if (this_handle)
                    bta_ag_sco_open(p_scb, NULL);
                else if (p_result->data.audio_handle == 0)
                    bta_ag_sco_close(p_scb, NULL);
            }
            break;
        case BTA_AG_END_CALL_RES:
            bta_sys_stop_timer(&p_scb->timer);
            // An audio link still being set up has to be closed as well. If there is neither, only
            // the use noted by bta_sys_sco_use on the incoming call is given back.
            if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && sco_ctl)
                bta_ag_sco_close(p_scb, NULL);
            else
                bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
            break;
        case BTA_AG_UNAT_RES:
            if (p_result->data.ok_flag == BTA_AG_OK_ERROR) {
                bta_ag_send_result(p_scb, BTA_AG_RES_ERROR, NULL, 0);
            } else {
                if (p_result->data.str[0] != '\0')
                    bta_ag_send_result(p_scb, BTA_AG_RES_UNAT, p_result->data.str, 0);
                // Without the DONE flag more text is to follow, so the closing OK is held back.
                if (p_result->data.ok_flag == BTA_AG_OK_DONE) bta_ag_send_ok(p_scb);
            }
            break;
        default:
            break;
    }
}

// Carries out an application result for a hands-free peer. If audio has to be opened or closed
// first, the case may record the remaining work in post_sco and leave the indicators until the
// audio has changed. For that reason post_sco is set before the call to bta_ag_sco_open or
// bta_ag_sco_close.
static void bta_ag_hfp_result(tBTA_AG_SCB* p_scb, tBTA_AG_API_RESULT* p_result) {
    BOOLEAN sco_ctl = !(p_scb->features & BTA_AG_FEAT_NOSCO);
    BOOLEAN this_handle = p_result->data.audio_handle == bta_ag_scb_to_idx(p_scb);
    tBTA_AG_RES_DATA* d = &p_result->data;
    d->str[sizeof(d->str) - 1] = '\0';
    APPL_TRACE_DEBUG("bta_ag_hfp_result : res = %d", p_result->result);
    switch (p_result->result) {
        case BTA_AG_SPK_RES:
        case BTA_AG_MIC_RES:
            bta_ag_send_result(p_scb, bta_ag_trans_result[p_result->result], NULL, (INT16)d->num);
            break;
        case BTA_AG_INBAND_RING_RES:
            p_scb->inband_enabled = d->state;
            APPL_TRACE_DEBUG("inband_enabled set to %d", p_scb->inband_enabled);
            bta_ag_send_result(p_scb, BTA_AG_RES_BSIR, NULL, d->state);
            break;
        case BTA_AG_BVRA_RES:
            bta_ag_send_result(p_scb, BTA_AG_RES_BVRA, NULL, d->state);
            break;
        case BTA_AG_CIND_RES:
            // The text lists the values in cind_info order with one digit each, so character 0 is
            // call and character 2 is callsetup: "0,1,0" gives 0 and 1. Keeping them lets later
            // reports be compared with what the peer was told here.
            p_scb->call_ind = (UINT8)(d->str[0] - '0');
            p_scb->callsetup_ind = (d->str[0] && d->str[1]) ? (UINT8)(d->str[2] - '0') : 0;
            APPL_TRACE_DEBUG("cind call:%d callsetup:%d", p_scb->call_ind, p_scb->callsetup_ind);
            bta_ag_send_result(p_scb, BTA_AG_RES_CIND, d->str, 0);
            bta_ag_send_ok(p_scb);
            break;
        case BTA_AG_IND_RES:
            bta_ag_send_ind(p_scb, d->ind.id, d->ind.value, FALSE);
            break;
        case BTA_AG_BTRH_RES:
            if (d->ok_flag == BTA_AG_OK_ERROR) {
                bta_ag_send_error(p_scb, (INT16)d->errcode);
            } else {
                // A state of 4 sends no +BTRH line, and the OK flag is still obeyed.
                if (d->num != 4) bta_ag_send_result(p_scb, BTA_AG_RES_BTRH, NULL, (INT16)d->num);
                if (d->ok_flag == BTA_AG_OK_DONE) bta_ag_send_ok(p_scb);
            }
            break;
        case BTA_AG_BINP_RES:
        case BTA_AG_CNUM_RES:
        case BTA_AG_CLCC_RES:
        case BTA_AG_COPS_RES:
        case BTA_AG_UNAT_RES:
            // These answers share one pattern: an error code, or a line of text if there is one,
            // and an OK when the flag says done. A list such as +CLCC can thus take several
            // results, with DONE on the last.
            if (d->ok_flag == BTA_AG_OK_ERROR) {
                bta_ag_send_error(p_scb, (INT16)d->errcode);
            } else {
                if (d->str[0] != '\0')
                    bta_ag_send_result(p_scb, bta_ag_trans_result[p_result->result], d->str, 0);
                if (d->ok_flag == BTA_AG_OK_DONE) bta_ag_send_ok(p_scb);
            }
            break;
        case BTA_AG_IN_CALL_RES: {
            bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
            UINT16 type = d->num;
            // Number types run from 128 to 175, with 255 also let through; others are sent as 129.
            // So 145 is kept and 0 becomes 129.
            if ((type < 128 || type > 175) && type != 255) {
                type = 129;
                APPL_TRACE_DEBUG("CLIP type :%d", type);
            }
            // Cleared first, so a call without a number does not ring with the last caller's.
            p_scb->clip[0] = '\0';
            if (d->str[0] != '\0') bta_ag_set_clip(p_scb, d->str, type);
            // The audio of the previous call is still closing. The new call is only noted, with
            // its number already stored, and neither indicators nor ring go out from here.
            if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END) {
                p_scb->post_sco = BTA_AG_POST_SCO_CALL_END_INCALL;
                break;
            }
            // The peer hears of the setup before the first RING, whether that comes now or after
            // audio is up.
            bta_ag_send_call_inds(p_scb, p_result->result);
            if (bta_ag_sco_is_open(p_scb) || !bta_ag_inband_enabled(p_scb) || !sco_ctl) {
                bta_ag_send_ring(p_scb, NULL);
            } else {
                p_scb->post_sco = BTA_AG_POST_SCO_RING;
                bta_ag_sco_open(p_scb, NULL);
            }
            break;
        }
        case BTA_AG_IN_CALL_CONN_RES:
            bta_sys_stop_timer(&p_scb->timer);
            // Audio that must change first delays the indicators. With audio_handle 1 on instance
            // 1 and audio closed, it is opened and they wait; with audio already open, or with 0
            // and audio closed, they go out at once.
            if (this_handle && !bta_ag_sco_is_open(p_scb) && sco_ctl) {
                p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
                bta_ag_sco_open(p_scb, NULL);
            } else if (d->audio_handle == 0 && bta_ag_sco_is_open(p_scb) && sco_ctl) {
                p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
                bta_ag_sco_close(p_scb, NULL);
            } else {
                bta_ag_send_call_inds(p_scb, p_result->result);
            }
            break;
        case BTA_AG_CALL_WAIT_RES:
            // The waiting caller's number needs AT+CCWA=1, while the callsetup indicator is
            // updated either way.
            if (p_scb->ccwa_enabled) bta_ag_send_result(p_scb, BTA_AG_RES_CCWA, d->str, 0);
            bta_ag_send_call_inds(p_scb, p_result->result);
            break;
        case BTA_AG_OUT_CALL_ORIG_RES:
            // Closing audio comes before the indicators, but opening it comes after them, so in
            // the second case the peer knows of the outgoing call before its audio arrives.
            if (d->audio_handle == 0 && bta_ag_sco_is_open(p_scb) && sco_ctl) {
                p_scb->post_sco = BTA_AG_POST_SCO_CALL_ORIG;
                bta_ag_sco_close(p_scb, NULL);
            } else {
                bta_ag_send_call_inds(p_scb, p_result->result);
                if (this_handle && sco_ctl) bta_ag_sco_open(p_scb, NULL);
            }
            break;
        case BTA_AG_OUT_CALL_ALERT_RES:
        case BTA_AG_CALL_CANCEL_RES:
            bta_ag_send_call_inds(p_scb, p_result->result);
            break;
        case BTA_AG_OUT_CALL_CONN_RES:
            bta_ag_send_call_inds(p_scb, p_result->result);
            if (sco_ctl) {
                if (this_handle)
                    bta_ag_sco_open(p_scb, NULL);
                else if (d->audio_handle == 0)
                    bta_ag_sco_close(p_scb, NULL);
            }
            break;
        case BTA_AG_END_CALL_RES:
            bta_sys_stop_timer(&p_scb->timer);
            if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && sco_ctl) {
                p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
                bta_ag_sco_close(p_scb, NULL);
            } else if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END_INCALL) {
                p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
            } else {
                bta_ag_send_call_inds(p_scb, p_result->result);
                bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
            }
            break;
        case BTA_AG_IN_CALL_HELD_RES:
            bta_sys_stop_timer(&p_scb->timer);
            // An incoming call put on hold counts as a call in progress: call becomes 1 and
            // callsetup 0.
            bta_ag_send_call_inds(p_scb, p_result->result);
            break;
        default:
            break;
    }
}

void bta_ag_result(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    tBTA_AG_API_RESULT* p_result = &p_data->api_result;
    // Only the low byte is the result code, so 0x010B acts as 11. This also keeps the code small
    // before it is used as a table index.
    p_result->result &= 0x00FF;
    p_result->data.str[sizeof(p_result->data.str) - 1] = '\0';
    if (p_scb->conn_service == BTA_AG_HSP)
        bta_ag_hsp_result(p_scb, p_result);
    else
        bta_ag_hfp_result(p_scb, p_result);
}
