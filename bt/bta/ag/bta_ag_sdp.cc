/* The audio gateway's SDP records and its discovery of the peer's channel, version and
 * features. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

static void bta_ag_sdp_cback(UINT16 status, UINT8 idx) {
    APPL_TRACE_DEBUG("bta_ag_sdp_cback status:0x%x", status);
    tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(idx);
    if (p_scb == NULL) return;
    tBTA_AG_DISC_RESULT* p_buf = (tBTA_AG_DISC_RESULT*)GKI_getbuf(sizeof(tBTA_AG_DISC_RESULT));
    if (p_buf == NULL) return;
    p_buf->hdr.event = (p_scb->role == BTA_AG_INT) ? BTA_AG_DISC_INT_RES_EVT : BTA_AG_DISC_ACP_RES_EVT;
    p_buf->hdr.layer_specific = idx;
    p_buf->status = status;
    bta_sys_sendmsg(p_buf);
}

static void bta_ag_sdp_cback_1(UINT16 status) {
    bta_ag_sdp_cback(status, 1);
}
static void bta_ag_sdp_cback_2(UINT16 status) {
    bta_ag_sdp_cback(status, 2);
}
static void bta_ag_sdp_cback_3(UINT16 status) {
    bta_ag_sdp_cback(status, 3);
}
static tSDP_DISC_CMPL_CB* const bta_ag_sdp_cback_tbl[] = {bta_ag_sdp_cback_1, bta_ag_sdp_cback_2,
                                                          bta_ag_sdp_cback_3};

BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char* p_service_name, UINT8 scn, UINT32 features,
                          UINT32 sdp_handle) {
    tSDP_PROTOCOL_ELEM proto_elem_list[2];
    UINT16 svc_class_id_list[2];
    UINT16 browse_list[1];
    BOOLEAN result = TRUE;

    memset(proto_elem_list, 0, sizeof(proto_elem_list));
    proto_elem_list[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    proto_elem_list[0].num_params = 0;
    proto_elem_list[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    proto_elem_list[1].num_params = 1;
    proto_elem_list[1].params[0] = scn;
    result &= SDP_AddProtocolList(sdp_handle, 2, proto_elem_list);

    svc_class_id_list[0] = service_uuid;
    svc_class_id_list[1] = UUID_SERVCLASS_GENERIC_AUDIO;
    result &= SDP_AddServiceClassIdList(sdp_handle, 2, svc_class_id_list);

    if (service_uuid == UUID_SERVCLASS_AG_HANDSFREE)
        result &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HF_HANDSFREE, BTA_AG_VERSION_1_5);
    else
        result &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HEADSET, BTA_AG_VERSION_1_2);

    if (p_service_name != NULL && p_service_name[0] != '\0') {
        result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                                   (UINT32)(strlen(p_service_name) + 1), (UINT8*)p_service_name);
    }

    if (service_uuid == UUID_SERVCLASS_AG_HANDSFREE) {
        UINT8 network = (features & BTA_AG_FEAT_REJECT) ? 1 : 0;
        result &= SDP_AddAttribute(sdp_handle, ATTR_ID_NETWORK, UINT_DESC_TYPE, 1, &network);
        UINT8 low = (UINT8)(features & 0x1F);
        if (features & BTA_AG_FEAT_CODEC) low |= 0x20;
        UINT8 buf[2] = {0, low};
        result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, buf);
    }

    browse_list[0] = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    result &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, browse_list);
    return result;
}

void bta_ag_create_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    UINT32 services = p_scb->reg_services;
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        if (!(services & bta_ag_svc_mask[i]) || bta_ag_cb.profile[i].sdp_handle != 0) continue;
        bta_ag_cb.profile[i].sdp_handle = SDP_CreateRecord();
        if (bta_ag_cb.profile[i].sdp_handle == 0) continue;
        bta_ag_cb.profile[i].scn = (i == BTA_AG_HFP) ? 1 : BTM_AllocateSCN();
        bta_ag_add_record(bta_ag_uuid[i], p_data->api_register.p_name[i], bta_ag_cb.profile[i].scn,
                          p_data->api_register.features, bta_ag_cb.profile[i].sdp_handle);
        bta_sys_add_uuid(bta_ag_uuid[i]);
    }
    p_scb->hsp_version = BTA_AG_VERSION_1_2;
}

void bta_ag_del_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    UINT32 others = 0;
    for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
        tBTA_AG_SCB* p = &bta_ag_cb.scb[i];
        if (p != p_scb && p->in_use && !p->dealloc) others |= p->reg_services;
    }
    UINT32 services = p_scb->reg_services & ~others;
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        if (!(services & bta_ag_svc_mask[i])) continue;
        APPL_TRACE_DEBUG("bta_ag_del_records %d", i);
        if (bta_ag_cb.profile[i].sdp_handle != 0) {
            SDP_DeleteRecord(bta_ag_cb.profile[i].sdp_handle);
            bta_ag_cb.profile[i].sdp_handle = 0;
        }
        BTM_FreeSCN(bta_ag_cb.profile[i].scn);
        BTM_SecClrService(bta_ag_sec_id[i]);
        bta_sys_remove_uuid(bta_ag_uuid[i]);
    }
}

BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB* p_scb, UINT32 service) {
    UINT16 uuid;
    if (service & BTA_HFP_SERVICE_MASK) {
        uuid = UUID_SERVCLASS_HF_HANDSFREE;
        p_scb->peer_version = BTA_AG_VERSION_1_1;
    } else if ((service & BTA_HSP_SERVICE_MASK) && p_scb->role == BTA_AG_INT) {
        uuid = UUID_SERVCLASS_HEADSET_HS;
        p_scb->peer_version = BTA_AG_VERSION_1_0;
    } else {
        return FALSE;
    }

    tSDP_DISC_REC* p_rec = NULL;
    for (;;) {
        p_rec = SDP_FindServiceInDb(p_scb->p_disc_db, uuid, p_rec);
        if (p_rec == NULL) {
            if (uuid == UUID_SERVCLASS_HEADSET_HS) {
                uuid = UUID_SERVCLASS_HEADSET;
                continue;
            }
            return FALSE;
        }
        if (p_scb->role == BTA_AG_INT) {
            tSDP_PROTOCOL_ELEM pe;
            if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe)) continue;
            p_scb->peer_scn = (UINT8)pe.params[0];
        }
        break;
    }

    SDP_FindProfileVersionInRec(p_rec, uuid, &p_scb->peer_version);

    if (service & BTA_HFP_SERVICE_MASK) {
        tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES);
        if (p_attr != NULL && p_scb->peer_features == 0) p_scb->peer_features = p_attr->attr_value.u16;
    } else {
        tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL);
        if (p_attr != NULL) {
            if (p_attr->attr_value.u8)
                p_scb->peer_features |= BTA_AG_PEER_FEAT_VOL;
            else
                p_scb->peer_features &= (UINT16)~BTA_AG_PEER_FEAT_VOL;
        }
    }
    return TRUE;
}

void bta_ag_do_disc(tBTA_AG_SCB* p_scb, UINT32 service) {
    tSDP_UUID uuid_list[1];
    UINT16 attr_list[4];
    UINT16 num_attr;

    memset(uuid_list, 0, sizeof(uuid_list));
    uuid_list[0].len = 2;
    if (service & BTA_HFP_SERVICE_MASK) {
        uuid_list[0].uu.uuid16 = UUID_SERVCLASS_HF_HANDSFREE;
        if (p_scb->role == BTA_AG_INT) {
            attr_list[0] = ATTR_ID_SERVICE_CLASS_ID_LIST;
            attr_list[1] = ATTR_ID_PROTOCOL_DESC_LIST;
            attr_list[2] = ATTR_ID_BT_PROFILE_DESC_LIST;
            attr_list[3] = ATTR_ID_SUPPORTED_FEATURES;
            num_attr = 4;
        } else {
            attr_list[0] = ATTR_ID_SERVICE_CLASS_ID_LIST;
            attr_list[1] = ATTR_ID_BT_PROFILE_DESC_LIST;
            attr_list[2] = ATTR_ID_SUPPORTED_FEATURES;
            num_attr = 3;
        }
    } else if ((service & BTA_HSP_SERVICE_MASK) && p_scb->role == BTA_AG_INT) {
        uuid_list[0].uu.uuid16 =
            (p_scb->hsp_version == BTA_AG_VERSION_1_2) ? UUID_SERVCLASS_HEADSET_HS : UUID_SERVCLASS_HEADSET;
        attr_list[0] = ATTR_ID_SERVICE_CLASS_ID_LIST;
        attr_list[1] = ATTR_ID_PROTOCOL_DESC_LIST;
        attr_list[2] = ATTR_ID_BT_PROFILE_DESC_LIST;
        attr_list[3] = ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL;
        num_attr = 4;
    } else {
        return; /* a headset acceptor does no discovery */
    }

    /* a database left over from an earlier search goes first */
    if (p_scb->p_disc_db != NULL) {
        GKI_freebuf(p_scb->p_disc_db);
        p_scb->p_disc_db = NULL;
    }
    p_scb->p_disc_db = (tSDP_DISCOVERY_DB*)GKI_getbuf(BTA_AG_DISC_BUF_SIZE);
    if (p_scb->p_disc_db != NULL &&
        SDP_InitDiscoveryDb(p_scb->p_disc_db, BTA_AG_DISC_BUF_SIZE, 1, uuid_list, num_attr, attr_list) &&
        SDP_ServiceSearchAttributeRequest(p_scb->peer_addr, p_scb->p_disc_db,
                                          bta_ag_sdp_cback_tbl[bta_ag_scb_to_idx(p_scb) - 1])) {
        return;
    }
    bta_ag_free_db(p_scb, NULL);
    bta_ag_sm_execute(p_scb, BTA_AG_DISC_FAIL_EVT, NULL);
}

void bta_ag_free_db(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    if (p_scb->p_disc_db != NULL) {
        GKI_freebuf(p_scb->p_disc_db);
        p_scb->p_disc_db = NULL;
    }
}

void bta_ag_disc_int_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    UINT16 event = BTA_AG_DISC_FAIL_EVT;
    UINT16 status = p_data->disc_result.status;
    APPL_TRACE_DEBUG("bta_ag_disc_int_res: Status: %d", status);

    if (status == SDP_SUCCESS || status == SDP_DB_FULL) {
        if (bta_ag_sdp_find_attr(p_scb, p_scb->open_services)) {
            p_scb->conn_service = (p_scb->open_services & BTA_HFP_SERVICE_MASK) ? BTA_AG_HFP : BTA_AG_HSP;
            event = BTA_AG_DISC_OK_EVT;
        }
    }
    bta_ag_free_db(p_scb, NULL);

    if (event == BTA_AG_DISC_FAIL_EVT &&
        (status == SDP_SUCCESS || status == SDP_DB_FULL || status == SDP_NO_RECS_MATCH)) {
        if ((p_scb->open_services & BTA_HFP_SERVICE_MASK) && (p_scb->open_services & BTA_HSP_SERVICE_MASK)) {
            p_scb->open_services &= ~BTA_HFP_SERVICE_MASK;
            bta_ag_do_disc(p_scb, p_scb->open_services);
            return;
        }
        if ((p_scb->open_services & BTA_HSP_SERVICE_MASK) && p_scb->hsp_version == BTA_AG_VERSION_1_2) {
            p_scb->hsp_version = BTA_AG_VERSION_1_0;
            bta_ag_do_disc(p_scb, p_scb->open_services);
            return;
        }
    }
    bta_ag_sm_execute(p_scb, event, p_data);
}

void bta_ag_disc_acp_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    if (p_data->disc_result.status == SDP_SUCCESS || p_data->disc_result.status == SDP_DB_FULL)
        bta_ag_sdp_find_attr(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
    bta_ag_free_db(p_scb, NULL);
}
