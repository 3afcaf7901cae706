/* The PAN core's SDP records and connection blocks. */
#include <string.h>

#include "pan_int.h"
#include "sdp_api.h"

// Publishes the SDP record of a PAN role and manages the fixed table of connection blocks in
// pan_cb.pcb. A block is taken while its con_state differs from PAN_STATE_IDLE; allocation, the
// lookups and closing go by that test. pan_allocate_pcb fills in handle and address but no live
// state, so its caller has to set one before the lookups can find the block. pan_release_pcb
// empties a block and leaves num_conns alone.
#define ATTR_ID_SERVICE_AVAILABILITY 0x0008
#define ATTR_ID_SERVICE_DESCRIPTION 0x0101
#define ATTR_ID_SECURITY_DESCRIPTION 0x030A
#define ATTR_ID_NET_ACCESS_TYPE 0x030B
#define ATTR_ID_MAX_NET_ACCESS_RATE 0x030C
#define PAN_PROFILE_VERSION 0x0100
#define UUID_PROTOCOL_L2CAP 0x0100
#define UUID_PROTOCOL_BNEP 0x000F

/* { { L2CAP, PSM 0x000F }, { BNEP, version 0x0100, { IPv4, ARP } } } */
static const UINT8 pan_proto_elem_data[] = {
    0x35, 0x06,                                     /* L2CAP's sequence */
    0x19, 0x01, 0x00,                               /* L2CAP */
    0x09, 0x00, 0x0F,                               /* PSM */
    0x35, 0x0E,                                     /* BNEP's sequence */
    0x19, 0x00, 0x0F,                               /* BNEP */
    0x09, 0x01, 0x00,                               /* version */
    0x35, 0x06, 0x09, 0x08, 0x00, 0x09, 0x08, 0x06, /* supported network packet types */
};

// Other UUIDs give 0, which is no role bit, so the result also tells whether the UUID names a PAN
// role.
UINT8 pan_role_of_uuid(UINT16 uuid) {
    switch (uuid) {
        case UUID_SERVCLASS_PANU:
            return PAN_ROLE_CLIENT;
        case UUID_SERVCLASS_GN:
            return PAN_ROLE_GN_SERVER;
        case UUID_SERVCLASS_NAP:
            return PAN_ROLE_NAP_SERVER;
        default:
            return 0;
    }
}

// Returns the record handle, or 0 on failure. Each step runs only while ok holds, so the first
// failure skips the rest and the half-built record is deleted at the end. p_name and p_desc go
// through strlen and must not be null.
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char* p_name, const char* p_desc) {
    UINT32 h = SDP_CreateRecord();
    if (h == 0) {
        PAN_TRACE_ERROR("PAN_SetRole - could not create SDP record");
        return 0;
    }
    BOOLEAN ok = SDP_AddServiceClassIdList(h, 1, &uuid);
    ok = ok && SDP_AddAttribute(h, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE,
                                sizeof(pan_proto_elem_data), (UINT8*)pan_proto_elem_data);
    UINT8 avail = 0xFF;
    ok = ok && SDP_AddAttribute(h, ATTR_ID_SERVICE_AVAILABILITY, UINT_DESC_TYPE, 1, &avail);
    // The last argument is the base of the text attributes: ATTR_ID_SERVICE_DESCRIPTION, 0x0101,
    // is this base plus 1.
    ok = ok && SDP_AddLanguageBaseAttrIDList(h, 0x656E, 106, 0x0100);
    ok = ok && SDP_AddProfileDescriptorList(h, uuid, PAN_PROFILE_VERSION);
    // The + 1 makes the terminating zero part of the attribute, here and for the description.
    ok = ok && SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)(strlen(p_name) + 1),
                                (UINT8*)p_name);
    ok = ok && SDP_AddAttribute(h, ATTR_ID_SERVICE_DESCRIPTION, TEXT_STR_DESC_TYPE,
                                (UINT32)(strlen(p_desc) + 1), (UINT8*)p_desc);
    // Attribute values are laid out high byte first. A nonzero mask of whatever bits gives 0x0001,
    // a zero mask 0x0000.
    UINT8 sec[2] = {0, (UINT8)(sec_mask ? 1 : 0)};
    ok = ok && SDP_AddAttribute(h, ATTR_ID_SECURITY_DESCRIPTION, UINT_DESC_TYPE, 2, sec);
    if (uuid == UUID_SERVCLASS_NAP) {
        UINT8 type[2] = {0x00, 0x05};
        // High byte first this is 0x001312D0, or 1,250,000.
        UINT8 rate[4] = {0x00, 0x13, 0x12, 0xD0};
        ok = ok && SDP_AddAttribute(h, ATTR_ID_NET_ACCESS_TYPE, UINT_DESC_TYPE, 2, type);
        ok = ok && SDP_AddAttribute(h, ATTR_ID_MAX_NET_ACCESS_RATE, UINT_DESC_TYPE, 4, rate);
    }
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ok = ok && SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
    if (!ok) {
        PAN_TRACE_ERROR("PAN_SetRole - could not create SDP record");
        SDP_DeleteRecord(h);
        return 0;
    }
    return h;
}

// NULL means either a full table or a live block that already has this handle or this address. The
// whole table is searched for such a block first, since an idle slot may come before it.
tPAN_CONN* pan_allocate_pcb(const BD_ADDR p_bda, UINT16 handle) {
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
        tPAN_CONN* p = &pan_cb.pcb[i];
        if (p->con_state != PAN_STATE_IDLE &&
            (p->handle == handle || memcmp(p->rem_bda, p_bda, BD_ADDR_LEN) == 0))
            return NULL;
    }
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
        tPAN_CONN* p = &pan_cb.pcb[i];
        if (p->con_state != PAN_STATE_IDLE) continue;
        // Clears what an earlier connection left in the block, before the new handle and address
        // go in.
        memset(p, 0, sizeof(*p));
        p->handle = handle;
        memcpy(p->rem_bda, p_bda, BD_ADDR_LEN);
        return p;
    }
    return NULL;
}

// Released blocks hold PAN_INVALID_HANDLE, so without the state test a lookup of that value would
// find one of them.
tPAN_CONN* pan_get_pcb_by_handle(UINT16 handle) {
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++)
        if (pan_cb.pcb[i].con_state != PAN_STATE_IDLE && pan_cb.pcb[i].handle == handle)
            return &pan_cb.pcb[i];
    return NULL;
}

tPAN_CONN* pan_get_pcb_by_addr(const BD_ADDR p_bda) {
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++)
        if (pan_cb.pcb[i].con_state != PAN_STATE_IDLE &&
            memcmp(pan_cb.pcb[i].rem_bda, p_bda, BD_ADDR_LEN) == 0)
            return &pan_cb.pcb[i];
    return NULL;
}

void pan_close_all_connections(void) {
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
        if (pan_cb.pcb[i].con_state == PAN_STATE_IDLE) continue;
        // Has to come before the release, which overwrites the handle.
        BNEP_Disconnect(pan_cb.pcb[i].handle);
        pan_release_pcb(&pan_cb.pcb[i]);
    }
    // Releasing a block does not count down, so the totals are reset here once the blocks are
    // empty.
    pan_cb.num_conns = 0;
    pan_cb.active_role = 0;
}

void pan_release_pcb(tPAN_CONN* p_pcb) {
    memset(p_pcb, 0, sizeof(*p_pcb));
    // Set after the memset, which would wipe it.
    p_pcb->handle = PAN_INVALID_HANDLE;
}

void pan_dump_status(void) {
    PAN_TRACE_DEBUG("PAN role %x, active role %d, num_conns %d", pan_cb.role, pan_cb.active_role,
                    pan_cb.num_conns);
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
        const tPAN_CONN* p = &pan_cb.pcb[i];
        const UINT8* r = p->rem_bda;
        PAN_TRACE_DEBUG("%d state %d, handle %d, src 0x%x, dst 0x%x, BD %x.%x.%x.%x.%x.%x", i, p->con_state,
                        p->handle, p->src_uuid, p->dst_uuid, r[0], r[1], r[2], r[3], r[4], r[5]);
    }
}
