/* DUN profile core: ports, security and SDP records of the serial services. */
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "dun_api.h"

// There is a single instance, so it remembers one search: the next DUN_FindService that gets its
// database set up replaces callback, service and database together.
typedef struct {
    tDUN_FIND_CBACK* p_cback;
    tSDP_DISCOVERY_DB* p_db;
    UINT16 uuid;
    UINT8 trace_level;
} tDUN_CB;

static tDUN_CB dun_cb;

// The arguments are evaluated only when the level is above 2, so they must not have side effects.
// The do/while makes the macro one statement, usable after an if without braces.
#define DUN_TRACE_API(...)                                                                        \
    do {                                                                                          \
        if (dun_cb.trace_level > 2)                                                               \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_DUN, LOGMSG_ORG_STACK, LOGMSG_SEV_API), __VA_ARGS__); \
    } while (0)

#define DUN_RFCOMM_PSM 3
#define DUN_MX_PROTO_RFCOMM 3

#ifdef VMKD_TEST_ENTRY
/* Test builds only: "dun-fail listen|connect N" makes the next N calls of that kind fail
 * before they touch security or RFCOMM, as a port that cannot be made would. */
static struct { int listen, connect; } dun_test_fail;

static int dun_test_entry(const char* cmd, const char* const* arg) {
    // -1 says the command is not this one or lacks an argument, 1 that its argument is bad, 0 that
    // it was taken.
    if (strcmp(cmd, "dun-fail") != 0 || !arg[0] || !arg[1]) return -1;
    // atoi gives 0 for text that is not a number, which sets the count to 0 and so ends the forced
    // failures.
    int n = atoi(arg[1]);
    if (n < 0) return 1;
    if (!strcmp(arg[0], "listen"))
        dun_test_fail.listen = n;
    else if (!strcmp(arg[0], "connect"))
        dun_test_fail.connect = n;
    else
        return 1;
    return 0;
}

static BOOLEAN dun_test_fails(int* p_left) {
    // After "dun-fail listen 2" two calls fail and count down to 0, and the third goes through.
    if (*p_left <= 0) return FALSE;
    (*p_left)--;
    return TRUE;
}
// kind is pasted as a member name of dun_test_fail, so it must be listen or connect. In other
// builds the macro is plain FALSE and the argument disappears.
#define DUN_TEST_FAILS(kind) dun_test_fails(&dun_test_fail.kind)
#else
#define DUN_TEST_FAILS(kind) FALSE
#endif

void DUN_Init(void) {
    // Clears the search state too; with p_cback NULL a search result that arrives is dropped by
    // dun_sdp_cback.
    memset(&dun_cb, 0, sizeof(dun_cb));
    dun_cb.trace_level = BT_TRACE_LEVEL_WARNING;
#ifdef VMKD_TEST_ENTRY
    btm_test_entry_set_ext(dun_test_entry);
#endif
}

UINT8 DUN_SetTraceLevel(UINT8 new_level) {
    // The query value only reads: the level stays and is returned.
    if (new_level != BT_TRACE_LEVEL_QUERY) dun_cb.trace_level = new_level;
    return dun_cb.trace_level;
}

// Listen and Connect both take their id from here, so the two directions of a service use the same
// one. Serial port, LAN access and unknown services share id 1.
UINT8 dun_sec_id(UINT16 uuid) {
    switch (uuid) {
        case DUN_UUID_DIALUP:
            return 3;
        case DUN_UUID_FAX:
            return 11;
        default:
            return 1;
    }
}

UINT8 DUN_Connect(UINT16 uuid, BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT8 sec_mask, UINT16* p_port_handle,
                  tPORT_CALLBACK* p_mgmt_cback) {
    DUN_TRACE_API("DUN_Connect uuid: %x", uuid);
    if (DUN_TEST_FAILS(connect)) return DUN_FAIL;
    // Security for the channel is set before the RFCOMM connection is made, so the requirement is
    // in place when the port starts to connect. If it is refused, no port is created.
    if (!BTM_SetSecurityLevel(TRUE, "", dun_sec_id(uuid), sec_mask, DUN_RFCOMM_PSM, DUN_MX_PROTO_RFCOMM, scn))
        return DUN_FAIL;
    if (RFCOMM_CreateConnection(uuid, scn, FALSE, mtu, bd_addr, p_port_handle, p_mgmt_cback) != PORT_SUCCESS)
        return DUN_FAIL;
    return DUN_SUCCESS;
}

UINT8 DUN_Listen(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT16 mtu, UINT8 sec_mask,
                 UINT16* p_port_handle, tPORT_CALLBACK* p_mgmt_cback) {
    DUN_TRACE_API("DUN_Listen uuid: %x", uuid);
    if (DUN_TEST_FAILS(listen)) return DUN_FAIL;
    // FALSE marks the accepting side, where DUN_Connect passes TRUE. A null service name is
    // registered as an empty one.
    if (!BTM_SetSecurityLevel(FALSE, p_service_name ? p_service_name : "", dun_sec_id(uuid), sec_mask,
                              DUN_RFCOMM_PSM, DUN_MX_PROTO_RFCOMM, scn))
        return DUN_FAIL;
    // A server is not bound to one peer; the all-FF address stands for any.
    BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (RFCOMM_CreateConnection(uuid, scn, TRUE, mtu, any, p_port_handle, p_mgmt_cback) != PORT_SUCCESS)
        return DUN_FAIL;
    return DUN_SUCCESS;
}

UINT8 DUN_Close(UINT16 port_handle) {
    DUN_TRACE_API("DUN_close");
    return RFCOMM_RemoveConnection(port_handle) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}

UINT8 DUN_Shutdown(UINT16 port_handle) {
    DUN_TRACE_API("DUN_Shutdown");
    // Takes down the server port itself, while DUN_Close goes through RFCOMM_RemoveConnection.
    // Both turn every result other than PORT_SUCCESS into DUN_FAIL.
    return RFCOMM_RemoveServer(port_handle) == PORT_SUCCESS ? DUN_SUCCESS : DUN_FAIL;
}

UINT8 DUN_AddRecord(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT16 options, UINT32 sdp_handle) {
    DUN_TRACE_API("DUN_AddRecord uuid: %x", uuid);
    // L2CAP has no parameter here (num_params stays 0 from the memset) and RFCOMM has one, the
    // server channel.
    tSDP_PROTOCOL_ELEM pl[2];
    memset(pl, 0, sizeof(pl));
    pl[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pl[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pl[1].num_params = 1;
    pl[1].params[0] = scn;
    BOOLEAN ok = SDP_AddProtocolList(sdp_handle, 2, pl);
    // The call stands before && ok here and below, so each attribute is still written after an
    // earlier one failed; a single failure makes the result DUN_FAIL. With the operands swapped,
    // the first failure would skip the rest.
    ok = SDP_AddServiceClassIdList(sdp_handle, 1, &uuid) && ok;
    // Without a name the attribute is left out. With one, the length counts the terminator, so
    // "Name" is written as five bytes.
    if (p_service_name != NULL)
        ok = SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                              (UINT32)strlen(p_service_name) + 1, (UINT8*)p_service_name) &&
             ok;
    if (uuid == DUN_UUID_DIALUP || uuid == DUN_UUID_FAX) {
        UINT8 audio = (options & DUN_OPT_AUDIO) ? 1 : 0;
        ok = SDP_AddAttribute(sdp_handle, 0x0305, BOOLEAN_DESC_TYPE, 1, &audio) && ok;
    }
    if (uuid == DUN_UUID_FAX) {
        const struct {
            UINT16 attr;
            UINT16 bit;
        } fax[] = {{0x0302, DUN_OPT_FAX_CLASS1}, {0x0303, DUN_OPT_FAX_CLASS20}, {0x0304, DUN_OPT_FAX_CLASS2}};
        // With options 0x000A, bits 0x0002 and 0x0008 are set, so 0x0302 is 1, 0x0303 is 0 and
        // 0x0304 is 1. Flags that are off are written as 0, not left out.
        for (auto& f : fax) {
            UINT8 v = (options & f.bit) ? 1 : 0;
            ok = SDP_AddAttribute(sdp_handle, f.attr, BOOLEAN_DESC_TYPE, 1, &v) && ok;
        }
    }
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ok = SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) && ok;
    // The service's own UUID serves as profile id, with version 0x0100 (1.0). The plain serial
    // port gets no profile list.
    if (uuid != DUN_UUID_SERIAL_PORT) ok = SDP_AddProfileDescriptorList(sdp_handle, uuid, 0x0100) && ok;
    return ok ? DUN_SUCCESS : DUN_FAIL;
}

static void dun_sdp_cback(UINT16 status) {
    DUN_TRACE_API("dun_sdp_cback status: %d", status);
    tDUN_FIND_CBACK* cb = dun_cb.p_cback;
    if (cb == NULL) return;
    tDUN_FOUND f;
    memset(&f, 0, sizeof(f));
    // A failed search and a search without a fitting record end the same way, in the not-found
    // call below. The name handed to the callback points into the database, so it is good only as
    // long as the database is.
    if (status == SDP_SUCCESS && dun_cb.p_db != NULL && dun_find_in_db(dun_cb.p_db, dun_cb.uuid, &f)) {
        cb(TRUE, f.scn, f.p_name, f.name_len, f.options);
        return;
    }
    cb(FALSE, 0, (char*)"", 0, 0);
}

UINT8 DUN_FindService(UINT16 uuid, BD_ADDR bd_addr, tSDP_DISCOVERY_DB* p_db, UINT32 db_len,
                      tDUN_FIND_CBACK* p_cback) {
    DUN_TRACE_API("DUN_FindService uuid: %x", uuid);
    tSDP_UUID u;
    memset(&u, 0, sizeof(u));
    u.len = 2;
    u.uu.uuid16 = uuid;
    // Seven is the most dun_search_attrs writes, for fax; the other services use four.
    UINT16 attrs[7];
    UINT16 n = dun_search_attrs(uuid, attrs);
    if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &u, n, attrs)) return DUN_FAIL;
    // Stored after the database is set up, so a failure there leaves the earlier state alone, and
    // before the request, because dun_sdp_cback reads all three.
    dun_cb.p_cback = p_cback;
    dun_cb.uuid = uuid;
    dun_cb.p_db = p_db;
    return SDP_ServiceSearchAttributeRequest(bd_addr, p_db, dun_sdp_cback) ? DUN_SUCCESS : DUN_FAIL;
}

/* ---- Device ID extension ---- */

BOOLEAN HVX_ExtCreateRecord(void) {
    tSDP_DI_GET_RECORD got;
    UINT32 handle = 0;
    memset(&got, 0, sizeof(got));
    // A handle of 0 counts as no record even when the call succeeds. A record that is already
    // there keeps its vendor and product and only gains the attributes below.
    if (SDP_GetLocalDiRecord(&got, &handle) != SDP_SUCCESS || handle == 0) {
        tSDP_DI_RECORD r;
        memset(&r, 0, sizeof(r));
        r.vendor = HVX_DI_VENDOR_ID;
        r.vendor_id_source = HVX_DI_VENDOR_ID_SOURCE;
        r.primary_record = TRUE;
        if (SDP_SetLocalDiRecord(&r, &handle) != SDP_SUCCESS) return FALSE;
    }
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
    // The value 0x0001, high byte first.
    UINT8 ext[2] = {0x00, 0x01};
    SDP_AddAttribute(handle, HVX_ATTR_EXT, UINT_DESC_TYPE, 2, ext);
    return TRUE;
}

BOOLEAN HVX_ExtAddPinCode(void) {
    tSDP_DI_GET_RECORD got;
    UINT32 handle = 0;
    memset(&got, 0, sizeof(got));
    // Only extends a Device ID record that exists; unlike HVX_ExtCreateRecord it does not make
    // one.
    if (SDP_GetLocalDiRecord(&got, &handle) != SDP_SUCCESS || handle == 0) return FALSE;
    UINT8 pin[4] = {0, 0, 0, 0};
    return SDP_AddAttribute(handle, HVX_ATTR_PIN_CODE, UINT_DESC_TYPE, 4, pin);
}

// Sets the record without first looking for an existing one, and returns its handle, or 0 if it
// could not be set. A null description leaves that field empty.
UINT32 hvx_sdp_show_ext(void*, const char* p_description) {
    tSDP_DI_RECORD r;
    memset(&r, 0, sizeof(r));
    r.vendor = HVX_DI_VENDOR_ID;
    r.vendor_id_source = HVX_DI_VENDOR_ID_SOURCE;
    r.product = 0x1234;
    r.version = 0x0001;
    r.primary_record = TRUE;
    if (p_description) strncpy(r.service_description, p_description, 99);
    UINT32 handle = 0;
    if (SDP_SetLocalDiRecord(&r, &handle) != SDP_SUCCESS) return 0;
    return handle;
}
