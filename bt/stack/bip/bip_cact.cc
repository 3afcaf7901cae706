/* The actions of the imaging client roles: start with the SDP search, connect, the get and
 * put operations with their file call-outs, abort, close and stop. */
#include <string.h>

#include "bip_int.h"
#include "goep_api.h"

enum { CS_NULL, CS_IDLE, CS_W4_CONN, CS_CONN, CS_CLOSING };

#define BIP_SEC_ID_INITIATOR 35
#define BIP_SEC_ID_SEC_CLIENT 36

static void cl_evt(tBIP_ROLE* p, UINT8 evt, void* data, UINT8 status) {
    if (p->p_cback) p->p_cback(evt, data, status);
}

static UINT8 cl_ind(const tBIP_ROLE* p) {
    return (UINT8)(p->evt_base >> 6);
}

static UINT16 cl_ans_evt(const tBIP_ROLE* p, UINT8 cmd) {
    return (UINT16)(0x6300 | p->evt_base | cmd);
}

/* the operation ends; its file name may be kept for the abort's answer */
static void cl_clear_op(tBIP_ROLE* p, BOOLEAN keep_name) {
    char* name = p->p_name;
    p->p_name = NULL;
    bip_close_file(p);
    bip_free_op(p);
    if (keep_name)
        p->p_name = name;
    else
        GOEP_FreeBuf((void**)&name);
    p->op = 0;
    p->op_sts = 0;
}

static void cl_free_block(tBIP_ROLE* p) {
    BIP_TRACE_EVENT("bip_cl_free_cblk");
    bip_close_file(p);
    bip_free_op(p);
    UINT16 base = p->evt_base;
    memset(p, 0, sizeof *p);
    p->evt_base = base;
    p->fd = -1;
}

/* ---- start ---- */

void bip_cl_start_initiator(tBIP_MSG* m) {
    tBIP_ROLE* p = &bip_cb.role[BIP_IND_INITIATOR];
    tBIP_INITIATOR_START* s = (tBIP_INITIATOR_START*)m->p_param;
    if (s == NULL) return;
    if (p->state != CS_NULL) {
        if (s->p_cback) s->p_cback(BIP_START_EVT, NULL, 2);
        return;
    }
    if (s->service < BIP_SVC_PUSH || s->service > BIP_SVC_DISPLAY) {
        if (s->p_cback) s->p_cback(BIP_START_EVT, NULL, 4);
        return;
    }
    p->state = CS_IDLE;
    p->role_handle = BIP_INITIATOR_HANDLE;
    memcpy(p->peer, s->bd_addr, BD_ADDR_LEN);
    p->sec_mask = s->sec_mask;
    p->p_cback = s->p_cback;
    p->app_id = s->app_id;
    static UINT8 h = BIP_INITIATOR_HANDLE;
    cl_evt(p, BIP_START_EVT, &h, 0);
    BIP_TRACE_DEBUG("bip_ip_start state:%d, scn:%d", p->state, s->scn);
    if (s->scn) {
        /* the channel is known: every function of the service may be asked */
        tBIP_SDP_RESULT r;
        memset(&r, 0, sizeof r);
        r.functions = bip_ir_max_funcs[s->service - 1];
        r.scn = s->scn;
        p->service = s->service;
        p->fns = r.functions;
        bip_run(BIP_IND_INITIATOR, BIP_SDP_RESULT, &r);
    } else {
        UINT8 svc = s->service;
        bip_run(BIP_IND_INITIATOR, BIP_API_START, &svc);
    }
}

void bip_cl_start_secondary(tBIP_MSG* m) {
    tBIP_ROLE* p = &bip_cb.role[BIP_IND_SEC_CLIENT];
    UINT8* q = (UINT8*)m->p_param;
    if (q == NULL) return;
    tBIP_SECONDARY_CLIENT_START s;
    memcpy(&s, q + BD_ADDR_LEN + 2, sizeof s);
    if (p->state != CS_NULL) {
        if (s.p_cback) s.p_cback(BIP_START_EVT, NULL, 2);
        return;
    }
    if (s.service != BIP_SVC_REF_OBJ && s.service != BIP_SVC_ARCH_OBJ) {
        if (s.p_cback) s.p_cback(BIP_START_EVT, NULL, 4);
        return;
    }
    p->state = CS_IDLE;
    p->role_handle = BIP_SEC_CLIENT_HANDLE;
    memcpy(bip_cb.service_id, s.service_id, 16);
    memcpy(p->peer, q, BD_ADDR_LEN);
    p->sec_mask = s.sec_mask;
    p->p_cback = s.p_cback;
    p->app_id = s.app_id;
    static UINT8 h = BIP_SEC_CLIENT_HANDLE;
    cl_evt(p, BIP_START_EVT, &h, 0);
    BIP_TRACE_DEBUG("bip_rs_start state:%d", p->state);
    UINT8 svc = s.service;
    bip_run(BIP_IND_SEC_CLIENT, BIP_API_START, &svc);
}

static UINT32 cl_attr_uint(tSDP_DISC_ATTR* a) {
    if (a == NULL) return 0;
    switch (SDP_DISC_ATTR_LEN(a->attr_len_type)) {
        case 1:
            return a->attr_value.u8;
        case 2:
            return a->attr_value.u16;
        case 4:
            return a->attr_value.u32;
    }
    return 0;
}

static void cl_sdp_release(void) {
    bip_cb.sdp_uuid = 0;
    GOEP_FreeBuf((void**)&bip_cb.p_sdp_db);
}

static void bip_sdp_cback(UINT16 status) {
    UINT16 uuid = bip_cb.sdp_uuid;
    BIP_TRACE_EVENT("bip_sdp_cback status:%d, uuid: 0x%x", status, uuid);
    UINT8 ind;
    if (uuid == 0x111B)
        ind = BIP_IND_INITIATOR;
    else if (uuid == 0x111C || uuid == 0x111D)
        ind = BIP_IND_SEC_CLIENT;
    else
        return;
    tBIP_ROLE* p = &bip_cb.role[ind];
    if (p->p_cback == NULL) return;
    tBIP_SDP_RESULT r;
    memset(&r, 0, sizeof r);
    r.uuid = uuid;
    BOOLEAN taken = FALSE;
    if (status == 0 && p->service >= 1 && p->service <= BIP_NUM_SVC) {
        for (tSDP_DISC_REC* rec = NULL; (rec = SDP_FindServiceInDb(bip_cb.p_sdp_db, uuid, rec)) != NULL;) {
            tSDP_PROTOCOL_ELEM pe;
            if (!SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params == 0)
                continue;
            r.scn = (UINT8)pe.params[0];
            tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, 0x0312);
            r.functions = a ? cl_attr_uint(a) : 0;
            if (a) BIP_TRACE_DEBUG("sup fns:0x%x", (unsigned)r.functions);
            if (ind == BIP_IND_INITIATOR) {
                SDP_FindProfileVersionInRec(rec, 0x111A, &r.version);
                a = SDP_FindAttributeInRec(rec, 0x0311);
                if (a) {
                    r.features = (UINT16)cl_attr_uint(a);
                    BIP_TRACE_EVENT("features:x%x, service: %d/0x%x", r.features, p->service,
                                    bip_svc_features[p->service - 1]);
                    if ((r.features & bip_svc_features[p->service - 1]) == 0) continue;
                }
                r.capabilities = (UINT8)cl_attr_uint(SDP_FindAttributeInRec(rec, 0x0310));
                a = SDP_FindAttributeInRec(rec, 0x0313);
                if (a && SDP_DISC_ATTR_LEN(a->attr_len_type) >= 8) memcpy(r.capacity, a->attr_value.array, 8);
            } else {
                a = SDP_FindAttributeInRec(rec, 0x0003);
                if (a == NULL || SDP_DISC_ATTR_LEN(a->attr_len_type) != 16 ||
                    memcmp(a->attr_value.array, bip_cb.service_id, 16) != 0)
                    continue;
                memcpy(r.service_id, a->attr_value.array, 16);
            }
            taken = TRUE;
            break;
        }
    }
    cl_sdp_release();
    if (!taken) {
        tBIP_CBACK* cb = p->p_cback;
        cl_free_block(p);
        cb(BIP_SDP_EVT, (void*)"Service not found", 1);
        return;
    }
    p->fns = r.functions;
    cl_evt(p, BIP_SDP_EVT, &r, 0);
    bip_run(ind, BIP_SDP_RESULT, &r);
}

void bip_ca_start_sdp(tBIP_ROLE* p, tBIP_MSG* m) {
    UINT8 svc = m->p_param ? *(UINT8*)m->p_param : 0;
    /* the profile descriptor list too: the version is read from it */
    static const UINT16 rsp_attrs[] = {0x0001, 0x0004, 0x0009, 0x0100, 0x0312, 0x0310, 0x0311, 0x0313};
    static const UINT16 sec_attrs[] = {0x0001, 0x0004, 0x0100, 0x0312, 0x0003};
    tSDP_UUID u;
    memset(&u, 0, sizeof u);
    u.len = 2;
    u.uu.uuid16 = svc == BIP_SVC_REF_OBJ ? 0x111D : svc == BIP_SVC_ARCH_OBJ ? 0x111C : 0x111B;
    BOOLEAN ok = bip_cb.sdp_uuid == 0 && p->service == 0 && svc >= 1 && svc <= BIP_NUM_SVC;
    if (ok) {
        bip_cb.p_sdp_db = (tSDP_DISCOVERY_DB*)GKI_getbuf(BIP_REC_SIZE);
        ok = bip_cb.p_sdp_db != NULL;
    }
    if (ok) {
        BOOLEAN sec = svc >= BIP_SVC_REF_OBJ;
        ok = SDP_InitDiscoveryDb(bip_cb.p_sdp_db, BIP_REC_SIZE, 1, &u, sec ? 5 : 8,
                                 (UINT16*)(sec ? sec_attrs : rsp_attrs));
    }
    if (ok) {
        p->service = svc;
        bip_cb.sdp_uuid = u.uu.uuid16;
        ok = SDP_ServiceSearchAttributeRequest(p->peer, bip_cb.p_sdp_db, bip_sdp_cback);
        if (!ok) bip_cb.sdp_uuid = 0;
    }
    if (!ok) {
        if (bip_cb.sdp_uuid == 0) GOEP_FreeBuf((void**)&bip_cb.p_sdp_db);
        tBIP_CBACK* cb = p->p_cback;
        cl_free_block(p);
        if (cb) cb(BIP_ERROR_EVT, (void*)"SDP DB busy", 3);
    }
}

/* ---- connect ---- */

void bip_ca_start_client(tBIP_ROLE* p, tBIP_MSG* m) {
    BIP_TRACE_DEBUG("bip_ca_start_client");
    tBIP_SDP_RESULT* r = (tBIP_SDP_RESULT*)m->p_param;
    UINT8 scn = r ? r->scn : 0;
    p->scn = scn;
    BT_HDR* pkt = OBX_HdrInit(0, OBX_CMD_POOL_SIZE);
    BOOLEAN ok = pkt != NULL && p->service >= 1 && p->service <= BIP_NUM_SVC;
    if (ok) {
        GOEP_SetSecurityLevel(
            TRUE, "", p->role_handle == BIP_INITIATOR_HANDLE ? BIP_SEC_ID_INITIATOR : BIP_SEC_ID_SEC_CLIENT,
            p->sec_mask, scn);
        OBX_AddTargetHdr(pkt, bip_target_servers[p->service - 1], 16);
        ok = OBX_ConnectReq(p->peer, scn, BIP_OBX_MTU, bip_obx_cl_cback, &p->obx_handle, pkt) == OBX_SUCCESS;
        pkt = NULL;
    }
    if (pkt) GKI_freebuf(pkt);
    if (!ok) {
        p->obx_handle = 0;
        cl_evt(p, BIP_CONNECT_EVT, NULL, 5);
        bip_run(cl_ind(p), BIP_API_STOP, NULL);
    }
}

void bip_ca_conn_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    if (m->rsp_code != OBX_RSP_OK) {
        cl_evt(p, BIP_CONNECT_EVT, NULL, 5);
        bip_run(cl_ind(p), BIP_API_STOP, NULL);
        return;
    }
    cl_evt(p, BIP_CONNECT_EVT, m->data.conn.peer_addr, 0);
}

void bip_ca_pswd_evt(tBIP_ROLE* p, tBIP_MSG* m) {
    static struct {
        UINT8* p_realm;
        UINT8 realm_len;
        UINT8 charset;
        UINT8 uid;
    } ev;
    UINT8 opt = 0;
    memset(&ev, 0, sizeof ev);
    if (m->p_pkt) OBX_ReadChallenge(m->p_pkt, &ev.charset, &ev.p_realm, &ev.realm_len, &opt);
    ev.uid = (opt & OBX_AO_USR_ID) ? 1 : 0;
    cl_evt(p, BIP_PASSWORD_EVT, &ev, 0);
}

void bip_ca_auth_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_AUTH_RSP* a = (tBIP_AUTH_RSP*)m->p_param;
    if (a == NULL || OBX_AuthResponse(p->obx_handle, a->p_password, a->password_len, a->p_userid,
                                      a->userid_len, FALSE) != OBX_SUCCESS) {
        cl_evt(p, BIP_CONNECT_EVT, NULL, 5);
        bip_run(cl_ind(p), BIP_API_STOP, NULL);
    }
}

/* ---- get ---- */

static char* cl_copy_name(const char* name) {
    size_t n = strnlen(name, BIP_FILE_LEN - 1);
    char* c = (char*)GKI_getbuf((UINT16)(n + 1));
    if (c) {
        memcpy(c, name, n);
        c[n] = 0;
    }
    return c;
}

static void cl_add_handle(BT_HDR* pkt, char* handle) {
    handle[7] = 0;
    if (!bip_add_handle_hdr(pkt, handle)) BIP_TRACE_WARNING("bip: the image handle is not seven digits");
}

/* a local file for the operation: the request waits for the open answer */
static void cl_open_file(tBIP_ROLE* p, BT_HDR* pkt, const char* file, UINT16 flags) {
    p->p_pkt = pkt;
    p->op_sts |= BIP_OS_FILE | BIP_OS_CI;
    GOEP_FreeBuf((void**)&p->p_name);
    p->p_name = cl_copy_name(file);
    bip_cb.fs.p_open(p->p_name ? p->p_name : "", flags, 0, cl_ans_evt(p, BIP_CI_OPEN), p->app_id);
}

static BOOLEAN cl_add_xml_desc(BT_HDR* pkt, UINT8 kind, const void* rec, UINT8 form) {
    UINT8 buf[600];
    UINT8* q = buf;
    UINT8 r;
    if (kind == BIP_OBJ_IMAGE_DESC)
        r = bip_bld_image_desc(&q, buf + sizeof buf, (const tBIP_IMAGE_DESC*)rec, form);
    else if (kind == BIP_OBJ_HANDLES_DESC)
        r = bip_bld_handles_desc(&q, buf + sizeof buf, (const tBIP_IMG_HDL_FILTER*)rec);
    else
        r = bip_bld_att_desc(&q, buf + sizeof buf, (const tBIP_ATT_DESC*)rec);
    if (r != BIP_BLD_OK) return FALSE;
    return bip_add_desc_hdr(pkt, buf, (UINT16)(q - buf));
}

static BOOLEAN cl_fresh_parser(tBIP_ROLE* p) {
    bip_xp_free(p->p_xp);
    delete p->p_res;
    p->p_res = new tBIP_XML_RESULT;
    p->p_xp = bip_xp_init(p->p_res);
    return p->p_xp != NULL;
}

/* a request built: refused when its object could not be, sent at once, or held until its
 * local file is open */
static void cl_send_req(tBIP_ROLE* p, BT_HDR* pkt, BOOLEAN xml_ok, const char* file, UINT16 flags,
                        BOOLEAN get) {
    if (!xml_ok) {
        GKI_freebuf(pkt);
        cl_clear_op(p, FALSE);
        cl_evt(p, BIP_ERROR_EVT, (void*)"Bad XML object", 1);
        return;
    }
    if (file) {
        p->op_sts &= (UINT8)~BIP_OS_RSP;
        cl_open_file(p, pkt, file, flags);
        return;
    }
    if (get)
        OBX_GetReq(p->obx_handle, TRUE, pkt);
    else
        OBX_PutReq(p->obx_handle, TRUE, pkt);
}

void bip_ca_get(tBIP_ROLE* p, tBIP_MSG* m) {
    UINT8 op = (UINT8)m->hdr.layer_specific;
    BIP_TRACE_DEBUG("bip_ca_get ls:x%x op:x%x", op, p->op);
    BOOLEAN ok = bip_op_allowed(p->role_handle, p->service, p->fns, op) && bip_get_evt(op, cl_ind(p)) &&
                 (p->op == 0 || op == BIP_OP_GET_STATUS) &&
                 (op == BIP_OP_GET_CAPS || op == BIP_OP_GET_STATUS || op == BIP_OP_GET_PROPS || m->p_param);
    if (!ok) {
        cl_evt(p, BIP_ERROR_EVT, (void*)"Cannot send Get Request", 6);
        return;
    }
    BT_HDR* pkt = OBX_HdrInit(p->obx_handle, BIP_OBX_MTU);
    if (pkt == NULL) {
        cl_evt(p, BIP_ERROR_EVT, (void*)"Cannot send Get Request", 3);
        return;
    }
    if (p->op) cl_clear_op(p, FALSE); /* a GetStatus takes the place of what ran */
    p->op = op;
    p->app_evt = bip_get_evt(op, cl_ind(p));
    p->op_sts = BIP_OS_FIRST | BIP_OS_RSP;
    p->last_rsp = 0;
    OBX_AddTypeHdr(pkt, bip_get_op_array[op - 1].type);
    const char* file = NULL;
    UINT16 flags = BIP_OPEN_WRITE_TRUNC;
    BOOLEAN xml_ok = TRUE;
    switch (op) {
        case BIP_OP_GET_CAPS:
            xml_ok = cl_fresh_parser(p);
            break;
        case BIP_OP_GET_LIST: {
            tBIP_GET_LIST_REQ* r = (tBIP_GET_LIST_REQ*)m->p_param;
            UINT8 nb[2] = {(UINT8)(r->nb_handles >> 8), (UINT8)r->nb_handles};
            UINT8 off[2] = {(UINT8)(r->start_offset >> 8), (UINT8)r->start_offset};
            UINT8 latest = r->latest ? 1 : 0;
            tOBX_TLV_ITEM items[3] = {
                {BIP_APH_NB_RET_HDL, 2, nb}, {BIP_APH_LIST_START, 2, off}, {BIP_APH_LATEST, 1, &latest}};
            OBX_AddAppParamHdr(pkt, items, 3);
            xml_ok = cl_add_xml_desc(pkt, BIP_OBJ_HANDLES_DESC, &r->filter, 0) && cl_fresh_parser(p);
            break;
        }
        case BIP_OP_GET_PROPS:
            if (m->p_param) cl_add_handle(pkt, ((tBIP_HANDLE_REC*)m->p_param)->handle);
            xml_ok = cl_fresh_parser(p);
            break;
        case BIP_OP_GET_IMAGE: {
            tBIP_GET_IMAGE_REQ* r = (tBIP_GET_IMAGE_REQ*)m->p_param;
            cl_add_handle(pkt, r->handle);
            /* without a descriptor the native image is asked */
            if (r->p_desc) xml_ok = cl_add_xml_desc(pkt, BIP_OBJ_IMAGE_DESC, r->p_desc, BIP_DESC_GET_IMAGE);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            break;
        }
        case BIP_OP_GET_THM: {
            tBIP_GET_THM_REQ* r = (tBIP_GET_THM_REQ*)m->p_param;
            cl_add_handle(pkt, r->handle);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            break;
        }
        case BIP_OP_GET_ATT: {
            tBIP_GET_ATT_REQ* r = (tBIP_GET_ATT_REQ*)m->p_param;
            cl_add_handle(pkt, r->handle);
            r->att_name[sizeof r->att_name - 1] = 0;
            OBX_AddUtf8NameHdr(pkt, r->att_name);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            break;
        }
        case BIP_OP_GET_PARTIAL: {
            tBIP_GET_PARTIAL_REQ* r = (tBIP_GET_PARTIAL_REQ*)m->p_param;
            r->name[sizeof r->name - 1] = 0;
            OBX_AddUtf8NameHdr(pkt, r->name);
            UINT8 len[4], off[4];
            for (int i = 0; i < 4; i++) {
                len[i] = (UINT8)(r->length >> (24 - 8 * i));
                off[i] = (UINT8)(r->offset >> (24 - 8 * i));
            }
            tOBX_TLV_ITEM items[2] = {{BIP_APH_PART_LEN, 4, len}, {BIP_APH_PART_OFFSET, 4, off}};
            OBX_AddAppParamHdr(pkt, items, 2);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            flags = BIP_OPEN_WRITE;
            break;
        }
        case BIP_OP_GET_MONITOR: {
            tBIP_GET_MONITOR_REQ* r = (tBIP_GET_MONITOR_REQ*)m->p_param;
            UINT8 store = r->store ? 1 : 0;
            tOBX_TLV_ITEM item = {BIP_APH_STORE_FLAG, 1, &store};
            OBX_AddAppParamHdr(pkt, &item, 1);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            break;
        }
        case BIP_OP_GET_STATUS:
            p->op_sts = BIP_OS_RSP;
            break;
    }
    cl_send_req(p, pkt, xml_ok, file, flags, TRUE);
}

/* ---- put ---- */

void bip_ca_put(tBIP_ROLE* p, tBIP_MSG* m) {
    UINT8 op = (UINT8)m->hdr.layer_specific;
    BIP_TRACE_DEBUG("bip_ca_put ls:x%x op:x%x", op, p->op);
    if (!bip_op_allowed(p->role_handle, p->service, p->fns, op) || p->op || m->p_param == NULL) {
        cl_evt(p, BIP_ERROR_EVT, (void*)"Cannot send Put Request", 6);
        return;
    }
    BT_HDR* pkt = OBX_HdrInit(p->obx_handle, BIP_OBX_MTU);
    if (pkt == NULL) {
        cl_evt(p, BIP_ERROR_EVT, (void*)"Cannot send Put Request", 3);
        return;
    }
    p->op = op;
    p->op_sts = BIP_OS_RSP;
    p->last_rsp = 0;
    OBX_AddTypeHdr(pkt, bip_put_op_array[op - 0x80].type);
    const char* file = NULL;
    BOOLEAN xml_ok = TRUE;
    switch (op) {
        case BIP_OP_PUT_IMAGE: {
            tBIP_PUT_IMAGE_REQ* r = (tBIP_PUT_IMAGE_REQ*)m->p_param;
            r->name[sizeof r->name - 1] = 0;
            OBX_AddUtf8NameHdr(pkt, r->name);
            xml_ok = cl_add_xml_desc(pkt, BIP_OBJ_IMAGE_DESC, &r->desc, BIP_DESC_PUT_IMAGE);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            break;
        }
        case BIP_OP_PUT_THM: {
            tBIP_PUT_THM_REQ* r = (tBIP_PUT_THM_REQ*)m->p_param;
            cl_add_handle(pkt, r->handle);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            break;
        }
        case BIP_OP_PUT_ATT: {
            tBIP_PUT_ATT_REQ* r = (tBIP_PUT_ATT_REQ*)m->p_param;
            cl_add_handle(pkt, r->handle);
            xml_ok = cl_add_xml_desc(pkt, BIP_OBJ_ATT_DESC, &r->att, 0);
            r->file[sizeof r->file - 1] = 0;
            file = r->file;
            break;
        }
        case BIP_OP_REMOTE_DISPLAY: {
            tBIP_DISPLAY_REQ* r = (tBIP_DISPLAY_REQ*)m->p_param;
            if (r->p_handle) cl_add_handle(pkt, r->p_handle);
            BIP_TRACE_DEBUG("BIP_OP_REMOTE_DISP param:%d", r->command);
            tOBX_TLV_ITEM item = {BIP_APH_REMOTE_DISPLAY, 1, &r->command};
            OBX_AddAppParamHdr(pkt, &item, 1);
            break;
        }
        case BIP_OP_DELETE:
            cl_add_handle(pkt, ((tBIP_HANDLE_REC*)m->p_param)->handle);
            break;
        case BIP_OP_START_PRINT:
        case BIP_OP_START_ARCHIVE: {
            UINT8* sid = (UINT8*)m->p_param;
            tOBX_TLV_ITEM item = {BIP_APH_SERVICE_ID, 16, sid};
            OBX_AddAppParamHdr(pkt, &item, 1);
            if (op == BIP_OP_START_PRINT) {
                tBIP_START_PRINT_REQ* r = (tBIP_START_PRINT_REQ*)m->p_param;
                r->file[sizeof r->file - 1] = 0;
                file = r->file;
            }
            break;
        }
    }
    cl_send_req(p, pkt, xml_ok, file, BIP_OPEN_READ, FALSE);
}

/* ---- file call-in answers ---- */

static void cl_read_next(tBIP_ROLE* p) {
    UINT16 room = 0;
    p->p_body = p->p_pkt ? OBX_AddBodyStart(p->p_pkt, &room) : NULL;
    if (p->p_body == NULL) {
        if (p->last_rsp == OBX_RSP_CONTINUE) OBX_AbortReq(p->obx_handle, NULL);
        cl_clear_op(p, FALSE);
        cl_evt(p, BIP_PUT_CMPL_EVT, NULL, 3);
        return;
    }
    p->body_room = room;
    p->op_sts |= BIP_OS_CI;
    bip_cb.fs.p_read(p->fd, p->p_body, room, cl_ans_evt(p, BIP_CI_READ), p->app_id);
}

void bip_ca_ci_open(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    BIP_TRACE_DEBUG("bip_ca_ci_open b_op:x%x, op_sts:x%x, fd:%d, size:%d", p->op, p->op_sts, (int)f->fd,
                    (int)f->file_size);
    if (p->op == 0) {
        if (f->fd != -1 && bip_cb.fs.p_close) bip_cb.fs.p_close(f->fd, p->app_id);
        return;
    }
    p->fd = f->fd;
    p->file_size = f->file_size;
    if (p->op_sts & BIP_OS_ABORT) {
        bip_run(cl_ind(p), BIP_SND_ABORT, NULL);
        return;
    }
    if (p->fd == -1) {
        cl_clear_op(p, FALSE);
        cl_evt(p, BIP_ERROR_EVT, (void*)"Can not open the file", 1);
        return;
    }
    if (p->op >= BIP_OP_PUT_IMAGE) {
        cl_read_next(p);
        return;
    }
    BT_HDR* pkt = p->p_pkt;
    p->p_pkt = NULL;
    p->op_sts |= BIP_OS_RSP;
    OBX_GetReq(p->obx_handle, TRUE, pkt);
}

void bip_ca_ci_read(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    BIP_TRACE_DEBUG("bip_ca_ci_read b_op:x%x, op_sts:x%x, status:%d, bytes:%d", p->op, p->op_sts, f->status,
                    f->num_read);
    if (p->op == 0) return;
    if (p->op_sts & BIP_OS_ABORT) {
        bip_run(cl_ind(p), BIP_SND_ABORT, NULL);
        return;
    }
    UINT16 n = f->num_read > p->body_room ? p->body_room : f->num_read;
    if (f->status == BIP_FS_OK || f->status == BIP_FS_EOF) {
        BOOLEAN end = f->status == BIP_FS_EOF;
        OBX_AddBodyEnd(p->p_pkt, p->p_body, n, end);
        BT_HDR* pkt = p->p_pkt;
        p->p_pkt = NULL;
        p->op_sts |= BIP_OS_RSP;
        OBX_PutReq(p->obx_handle, end, pkt);
        return;
    }
    if (p->last_rsp == OBX_RSP_CONTINUE) OBX_AbortReq(p->obx_handle, NULL);
    cl_clear_op(p, FALSE);
    cl_evt(p, BIP_PUT_CMPL_EVT, NULL, 3);
}

/* the end of a get response: the next request, or the end of the operation */
static void cl_chk_last_get(tBIP_ROLE* p) {
    BIP_TRACE_DEBUG("bip_cl_chk_last_get: x%x, op:%d", p->last_rsp, p->op);
    GOEP_FreeBuf((void**)&p->p_pkt);
    if (p->last_rsp == OBX_RSP_CONTINUE) {
        if (p->op == BIP_OP_GET_STATUS) return; /* the application asks again */
        p->op_sts |= BIP_OS_RSP;
        OBX_GetReq(p->obx_handle, TRUE, NULL);
        return;
    }
    UINT8 code = p->last_rsp;
    cl_clear_op(p, FALSE);
    if (code == OBX_RSP_OK) {
        static UINT8 ok = OBX_RSP_OK;
        cl_evt(p, BIP_GET_CMPL_EVT, &ok, 0);
    }
}

void bip_ca_ci_write(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    BIP_TRACE_DEBUG("bip_ca_ci_write b_op:x%x, op_sts:x%x, status: %d", p->op, p->op_sts, f->status);
    if (p->op == 0) return;
    if (p->op_sts & BIP_OS_ABORT) {
        bip_run(cl_ind(p), BIP_SND_ABORT, NULL);
        return;
    }
    if (p->op >= BIP_OP_PUT_IMAGE) return;
    if (f->status != BIP_FS_OK) {
        /* what could not be stored is not reported as got */
        BOOLEAN more = p->last_rsp == OBX_RSP_CONTINUE;
        GOEP_FreeBuf((void**)&p->p_pkt);
        cl_clear_op(p, more);
        if (more) OBX_AbortReq(p->obx_handle, NULL);
        cl_evt(p, BIP_ERROR_EVT, (void*)"Can not write the file", 1);
        return;
    }
    cl_chk_last_get(p);
}

/* ---- responses ---- */

static void cl_put_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    BIP_TRACE_DEBUG("bip_ca_proc_put_rsp b_op:%d, op_sts:x%x", p->op, p->op_sts);
    if (p->op == 0) return;
    UINT8 code = m->rsp_code;
    if (p->op_sts & BIP_OS_ABORT) {
        if (code == OBX_RSP_CONTINUE || code == OBX_RSP_PARTIAL_CONTENT) {
            bip_run(cl_ind(p), BIP_SND_ABORT, NULL);
        } else {
            cl_clear_op(p, FALSE);
            cl_evt(p, BIP_CL_ABORT_EVT, NULL, 5);
        }
        return;
    }
    p->last_rsp = code;
    if (code == OBX_RSP_CONTINUE && (p->op_sts & BIP_OS_FILE) && p->fd != -1) {
        GOEP_FreeBuf((void**)&p->p_pkt);
        p->p_pkt = OBX_HdrInit(p->obx_handle, BIP_OBX_MTU);
        cl_read_next(p);
        return;
    }
    char handle[8] = {0};
    tBIP_PUT_RESULT r = {NULL, code};
    BOOLEAN ok = (code & 0x70) == 0x20;
    if (ok && m->p_pkt && bip_read_handle_hdr(m->p_pkt, handle)) r.p_handle = handle;
    cl_clear_op(p, FALSE);
    cl_evt(p, BIP_PUT_CMPL_EVT, &r, ok ? 0 : 5);
}

static void cl_get_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    BIP_TRACE_DEBUG("bip_ca_proc_get_rsp b_op:%d, op_sts:%x", p->op, p->op_sts);
    if (p->op == 0) return;
    UINT8 code = m->rsp_code;
    if (p->op_sts & BIP_OS_ABORT) {
        if (code == OBX_RSP_CONTINUE) {
            bip_run(cl_ind(p), BIP_SND_ABORT, NULL);
        } else {
            cl_clear_op(p, FALSE);
            cl_evt(p, BIP_CL_ABORT_EVT, NULL, 6);
        }
        return;
    }
    BT_HDR* pkt = m->p_pkt;
    p->last_rsp = code;
    UINT8 status = (code == OBX_RSP_CONTINUE || (code & 0x70) == 0x20) ? 0 : 5;
    union {
        UINT32 length;
        tBIP_PARTIAL_RESULT partial;
        tBIP_LIST_RESULT list;
        char handle[8];
        UINT8 code;
    } rec;
    memset(&rec, 0, sizeof rec);
    UINT8* body = NULL;
    UINT16 blen = 0;
    BOOLEAN end = FALSE;
    if (pkt) OBX_ReadBodyHdr(pkt, &body, &blen, &end);
    BOOLEAN first = (p->op_sts & BIP_OS_FIRST) != 0;
    if (first) {
        p->op_sts &= (UINT8)~BIP_OS_FIRST;
        if (pkt) switch (p->op) {
                case BIP_OP_GET_LIST: {
                    static const UINT8 tag = BIP_APH_NB_RET_HDL;
                    const UINT8* v;
                    if (bip_read_aparams(pkt, &tag, 1, &v) == 1) rec.list.nb_handles = (UINT16)bip_be(v, 2);
                    UINT8* x = NULL;
                    UINT16 xl = 0;
                    if (bip_read_desc_hdr(pkt, &x, &xl) && x) {
                        tBIP_XML_RESULT* r = bip_parse_whole(x, xl);
                        if (r) rec.list.filter = r->filter;
                        delete r;
                    }
                    if (p->p_res) p->p_res->num_entries = 0;
                    /* kept for the later packets of the listing */
                    p->file_size = rec.list.nb_handles;
                    break;
                }
                case BIP_OP_GET_IMAGE:
                    OBX_ReadLengthHdr(pkt, &rec.length);
                    break;
                case BIP_OP_GET_PARTIAL: {
                    OBX_ReadLengthHdr(pkt, &rec.partial.length);
                    static const UINT8 tags[2] = {BIP_APH_TOTAL_SIZE, BIP_APH_END_FLAG};
                    const UINT8* v[2];
                    if (bip_read_aparams(pkt, tags, 2, v) == 2) {
                        rec.partial.total = bip_be(v[0], 4);
                        rec.partial.end_flag = v[1][0];
                    }
                    break;
                }
                case BIP_OP_GET_MONITOR:
                    bip_read_handle_hdr(pkt, rec.handle);
                    break;
            }
        if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK && p->op != BIP_OP_GET_STATUS) {
            UINT8 evt = p->app_evt;
            cl_clear_op(p, FALSE);
            cl_evt(p, evt, &rec, status);
            return;
        }
    }
    if (p->op == BIP_OP_GET_STATUS) {
        rec.code = code;
        cl_evt(p, p->app_evt, &rec, status);
        cl_chk_last_get(p);
        return;
    }
    if (p->op_sts & BIP_OS_FILE) {
        if (first) cl_evt(p, p->app_evt, &rec, status);
        if (p->op == 0) return;
        if (body && blen && p->fd != -1) {
            p->p_pkt = pkt;
            m->p_pkt = NULL;
            p->op_sts |= BIP_OS_CI;
            bip_cb.fs.p_write(p->fd, body, blen, cl_ans_evt(p, BIP_CI_WRITE), p->app_id);
            return;
        }
        cl_chk_last_get(p);
        return;
    }
    if (p->p_xp && p->p_res) {
        if (body && blen) bip_xp_parse(p->p_xp, body, blen, code == OBX_RSP_OK && end);
        tBIP_XML_RESULT* r = p->p_res;
        BIP_TRACE_DEBUG("num_prop: %d", r->num_entries);
        void* data = NULL;
        if (p->op == BIP_OP_GET_CAPS) {
            data = &r->caps;
        } else if (p->op == BIP_OP_GET_PROPS) {
            data = &r->props;
        } else if (p->op == BIP_OP_GET_LIST) {
            if (!first) rec.list.nb_handles = (UINT16)p->file_size;
            rec.list.num_entries = r->num_entries;
            rec.list.p_entries = r->entries;
            data = &rec.list;
        }
        cl_evt(p, p->app_evt, data, status);
        /* each packet's entries are reported once */
        if (p->op == BIP_OP_GET_LIST && p->p_res) p->p_res->num_entries = 0;
    }
    cl_chk_last_get(p);
}

void bip_ca_obx_rsp(tBIP_ROLE* p, tBIP_MSG* m) {
    switch (m->obx_evt) {
        case OBX_PUT_RSP_EVT:
            cl_put_rsp(p, m);
            break;
        case OBX_GET_RSP_EVT:
            cl_get_rsp(p, m);
            break;
        case OBX_ABORT_RSP_EVT: {
            char* name = p->p_name;
            p->p_name = NULL;
            cl_evt(p, BIP_CL_ABORT_EVT, name, 0);
            GOEP_FreeBuf((void**)&name);
            break;
        }
        case OBX_TIMEOUT_EVT:
            cl_evt(p, BIP_TIMEOUT_EVT, NULL, 0);
            if (p->op_sts & BIP_OS_ABORT) {
                cl_clear_op(p, TRUE);
                OBX_AbortReq(p->obx_handle, NULL);
            }
            break;
        default:
            break;
    }
}

/* ---- abort, close, stop ---- */

void bip_ca_close_cmpl(tBIP_ROLE* p, tBIP_MSG* m);

void bip_ca_abort(tBIP_ROLE* p, tBIP_MSG* m) {
    (void)m;
    BIP_TRACE_DEBUG("bip_ca_abort b_op:x%x, op_sts:x%x", p->op, p->op_sts);
    bip_close_file(p);
    if (p->op == 0) {
        cl_evt(p, BIP_CL_ABORT_EVT, NULL, 6);
        return;
    }
    if (!(p->op_sts & (BIP_OS_RSP | BIP_OS_CI))) {
        cl_clear_op(p, TRUE);
        OBX_AbortReq(p->obx_handle, NULL);
        return;
    }
    p->op_sts |= BIP_OS_ABORT;
}

void bip_ca_send_abort(tBIP_ROLE* p, tBIP_MSG* m) {
    (void)m;
    BIP_TRACE_DEBUG("bip_ca_send_abort b_op:x%x, op_sts:x%x", p->op, p->op_sts);
    if (p->op_sts & (BIP_OS_RSP | BIP_OS_CI)) return;
    cl_clear_op(p, TRUE);
    p->last_rsp = 0;
    OBX_AbortReq(p->obx_handle, NULL);
}

void bip_ca_stop(tBIP_ROLE* p, tBIP_MSG* m) {
    if (p->obx_handle == 0) {
        p->state = CS_CLOSING;
        bip_ca_close_cmpl(p, m);
        return;
    }
    OBX_DisconnectReq(p->obx_handle, NULL);
    if (p->role_handle == BIP_SEC_CLIENT_HANDLE) bip_cb.sec_conn_state = 2;
    if (p->role_handle == BIP_INITIATOR_HANDLE && bip_cb.role[BIP_IND_SEC_SERVER].state) BIP_StopRefService();
}

void bip_ca_close(tBIP_ROLE* p, tBIP_MSG* m) {
    if (p->op_sts & BIP_OS_CI) return; /* the awaited answer completes it */
    bip_ca_close_cmpl(p, m);
}

void bip_ca_close_cmpl(tBIP_ROLE* p, tBIP_MSG* m) {
    (void)m;
    /* a finished job stays finished until the responder reports it; one whose connection
     * went before it finished is no longer in progress */
    if (p->role_handle == BIP_SEC_CLIENT_HANDLE && bip_cb.sec_conn_state == 1) bip_cb.sec_conn_state = 0;
    tBIP_CBACK* cb = p->p_cback;
    cl_free_block(p);
    if (cb) cb(BIP_CLOSE_EVT, NULL, 0);
}

void bip_ca_ci_cmpl(tBIP_ROLE* p, tBIP_MSG* m) {
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)m;
    if (f->fd != -1) p->fd = f->fd;
    bip_ca_close_cmpl(p, m);
}
