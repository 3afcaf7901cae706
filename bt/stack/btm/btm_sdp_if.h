/*
 * What the device manager's service discovery (btm_discovery.cc) takes from SDP, which lies
 * above it: the discovery database, the search, the walk of the records found and the
 * simple records of RFCOMM services. sdp_init registers SDP's table, after btm_init cleared
 * it, in the order of the start-up. A call nobody registered is traced as an error
 * ("BTM: no handler registered for ...") and goes no further; it then answers with the
 * value in its row.
 *
 * Each row: X(return type, SDP's function, its parameters, the arguments, the answer when
 * nobody registered it). The device manager calls it as btm_sdp_<function>.
 */
#ifndef BTM_SDP_IF_H
#define BTM_SDP_IF_H

#include "bt_types.h"
#include "sdp_api.h"

#define BTM_SDP_HANDLERS(X)                                                                               \
    X(BOOLEAN, SDP_InitDiscoveryDb,                                                                       \
      (tSDP_DISCOVERY_DB * p_db, UINT32 len, UINT16 num_uuid, tSDP_UUID * p_uuid_list, UINT16 num_attr,   \
       UINT16 * p_attr_list),                                                                             \
      (p_db, len, num_uuid, p_uuid_list, num_attr, p_attr_list), FALSE)                                   \
    X(BOOLEAN, SDP_ServiceSearchRequest,                                                                  \
      (BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB * p_db, tSDP_DISC_CMPL_CB * p_cb), (p_bd_addr, p_db, p_cb),   \
      FALSE)                                                                                              \
    X(tSDP_DISC_REC*, SDP_FindServiceInDb,                                                                \
      (tSDP_DISCOVERY_DB * p_db, UINT16 service_uuid, tSDP_DISC_REC * p_start_rec),                       \
      (p_db, service_uuid, p_start_rec), NULL)                                                            \
    X(tSDP_DISC_ATTR*, SDP_FindAttributeInRec, (tSDP_DISC_REC * p_rec, UINT16 attr_id), (p_rec, attr_id), \
      NULL)                                                                                               \
    X(UINT32, SDP_CreateRecord, (void), (), 0)                                                            \
    X(BOOLEAN, SDP_DeleteRecord, (UINT32 handle), (handle), FALSE)                                        \
    X(BOOLEAN, SDP_AddProtocolList, (UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM * p_elem_list),   \
      (handle, num_elem, p_elem_list), FALSE)                                                             \
    X(BOOLEAN, SDP_AddSequence,                                                                           \
      (UINT32 handle, UINT16 attr_id, UINT16 num_elem, UINT8 type[], UINT8 len[], UINT8 * p_val[]),       \
      (handle, attr_id, num_elem, type, len, p_val), FALSE)                                               \
    X(BOOLEAN, SDP_AddAttribute,                                                                          \
      (UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, UINT8 * p_val),                   \
      (handle, attr_id, attr_type, attr_len, p_val), FALSE)                                               \
    X(BOOLEAN, SDP_AddUuidSequence, (UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16 * p_uuids),  \
      (handle, attr_id, num_uuids, p_uuids), FALSE)

#define BTM_SDP_FIELD(ret, name, params, args, none) ret(*name) params;
#define BTM_SDP_ENTRY(ret, name, params, args, none) name,
#define BTM_SDP_DECL(ret, name, params, args, none) ret btm_sdp_##name params;

typedef struct {
    BTM_SDP_HANDLERS(BTM_SDP_FIELD)
} tBTM_SDP_HANDLERS;

/* SDP's table, filled in the order of its rows, e.g.
 *   static const tBTM_SDP_HANDLERS h = {BTM_SDP_HANDLERS(BTM_SDP_ENTRY)};
 * It stays SDP's; NULL (btm_init) takes it away again, and a row left NULL counts as not
 * registered. */
void btm_register_sdp_handlers(const tBTM_SDP_HANDLERS* p_handlers);

BTM_SDP_HANDLERS(BTM_SDP_DECL)

#endif
