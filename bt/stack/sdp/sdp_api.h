/*
 * SDP: local service records and the client's discovery database.
 *
 * Runs in the stack task. Record functions answer at once (TRUE on success); a search
 * answers later through its completion callback, once, in the stack task.
 */
#ifndef SDP_API_H
#define SDP_API_H

#include "bt_types.h"

/* Completion codes of a search */
#define SDP_SUCCESS 0x0000
#define SDP_DB_FULL_RSP 4
#define SDP_INVALID_CONT_STATE_RSP 5
#define SDP_NO_BUFFER 6
#define SDP_NO_RECS_MATCH 0xFFF0
#define SDP_CONN_FAILED 0xFFF1
#define SDP_CFG_FAILED 0xFFF2
#define SDP_GENERIC_ERROR 0xFFF3
#define SDP_DB_FULL 0xFFF4
#define SDP_SECURITY_ERR 0xFFF6
#define SDP_CONN_REJECTED 0xFFF7
#define SDP_CANCEL 0xFFF8

/* Attribute value types (SDP_AddAttribute) */
#define UINT_DESC_TYPE 1
#define TWO_COMP_INT_DESC_TYPE 2
#define TEXT_STR_DESC_TYPE 4
#define BOOLEAN_DESC_TYPE 5
#define DATA_ELE_ALT_DESC_TYPE 7
#define URL_DESC_TYPE 8

/* Attribute ids */
#define ATTR_ID_SERVICE_RECORD_HDL 0x0000
#define ATTR_ID_SERVICE_CLASS_ID_LIST 0x0001
#define ATTR_ID_SERVICE_ID 0x0003
#define ATTR_ID_PROTOCOL_DESC_LIST 0x0004
#define ATTR_ID_BROWSE_GROUP_LIST 0x0005
#define ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST 0x0006
#define ATTR_ID_BT_PROFILE_DESC_LIST 0x0009
#define ATTR_ID_DOCUMENTATION_URL 0x000A
#define ATTR_ID_CLIENT_EXE_URL 0x000B
#define ATTR_ID_ADDITION_PROTO_DESC_LISTS 0x000D
#define ATTR_ID_SERVICE_DESCRIPTION 0x0101
#define ATTR_ID_SPECIFICATION_ID 0x0200
#define ATTR_ID_VENDOR_ID 0x0201
#define ATTR_ID_PRODUCT_ID 0x0202
#define ATTR_ID_PRODUCT_VERSION 0x0203
#define ATTR_ID_PRIMARY_RECORD 0x0204
#define ATTR_ID_VENDOR_ID_SOURCE 0x0205
#define ATTR_ID_SERVICE_NAME 0x0100
#define ATTR_ID_PROVIDER_NAME 0x0102
#define ATTR_ID_SUPPORTED_FEATURES 0x0311

/* UUIDs */
#define UUID_PROTOCOL_RFCOMM 0x0003
#define UUID_PROTOCOL_L2CAP 0x0100
#define UUID_SERVCLASS_SERIAL_PORT 0x1101
#define UUID_SERVCLASS_PNP_INFORMATION 0x1200
#define UUID_PROTOCOL_AVDTP 0x0019
#define UUID_SERVCLASS_PUBLIC_BROWSE_GROUP 0x1002

#define SDP_MAX_LIST_ELEMS 3
#define SDP_MAX_PROTOCOL_PARAMS 2
#define SDP_MAX_UUID_FILTERS 3
#define SDP_MAX_ATTR_FILTERS 15
#define SDP_MIN_DISC_DB_SIZE 124

typedef struct {
    UINT16 protocol_uuid;
    UINT16 num_params;
    UINT16 params[SDP_MAX_PROTOCOL_PARAMS];
} tSDP_PROTOCOL_ELEM;

typedef struct {
    UINT16 num_elems;
    tSDP_PROTOCOL_ELEM list_elem[SDP_MAX_LIST_ELEMS];
} tSDP_PROTO_LIST_ELEM;

/* Device ID record */
#define SDP_MAX_ATTR_LEN_DI 100
#define SDP_DI_REG_SVC_SUCCESS 0
#define SDP_DI_NO_RESOURCES 6
#define SDP_DI_REG_FAILED 7
#define SDP_DI_DISC_FAILED 8
#define SDP_DI_NO_DI_RECORD 9
#define SDP_ERR_ATTR_NOT_PRESENT 10
#define SDP_DI_ILLEGAL_PARAM 11
#define DI_SPECIFICATION_ID 0x0103

typedef struct {
    UINT16 vendor;
    UINT16 vendor_id_source;
    UINT16 product;
    UINT16 version;
    BOOLEAN primary_record;
    char client_executable_url[SDP_MAX_ATTR_LEN_DI];
    char service_description[SDP_MAX_ATTR_LEN_DI];
    char documentation_url[SDP_MAX_ATTR_LEN_DI];
} tSDP_DI_RECORD;

typedef struct {
    UINT16 spec_id;
    tSDP_DI_RECORD rec;
} tSDP_DI_GET_RECORD;

typedef struct {
    UINT16 len; /* 2, 4 or 16 */
    union {
        UINT16 uuid16;
        UINT32 uuid32;
        UINT8 uuid128[16];
    } uu;
} tSDP_UUID;

/* Attribute of a discovered record: type in bits 15-12, length in bits 11-0. */
#define SDP_DISC_ATTR_LEN(len_type) ((len_type)&0x0FFF)
#define SDP_DISC_ATTR_TYPE(len_type) ((len_type) >> 12)

typedef struct t_sdp_disc_attr {
    struct t_sdp_disc_attr* p_next_attr;
    UINT16 attr_id;
    UINT16 attr_len_type;
    union {
        UINT8 u8;
        UINT16 u16;
        UINT32 u32;
        UINT8 array[4];                     /* longer values continue past the record */
        struct t_sdp_disc_attr* p_sub_attr; /* data element sequences */
    } attr_value;
} tSDP_DISC_ATTR;

#define DATA_ELE_SEQ_DESC_TYPE 6
#define UUID_DESC_TYPE 3

typedef struct t_sdp_disc_rec {
    tSDP_DISC_ATTR* p_first_attr;
    struct t_sdp_disc_rec* p_next_rec;
    UINT32 time_read;
    BD_ADDR remote_bd_addr;
} tSDP_DISC_REC;

/* The caller's memory, prepared by SDP_InitDiscoveryDb; records fill the rest. */
typedef struct {
    UINT32 mem_size;
    UINT32 mem_free;
    tSDP_DISC_REC* p_first_rec;
    UINT16 num_uuid_filters;
    tSDP_UUID uuid_filters[SDP_MAX_UUID_FILTERS];
    UINT16 num_attr_filters;
    UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];
    UINT8* p_free_mem;
    /* when set (after SDP_InitDiscoveryDb), each record's whole attribute list is also
     * appended here as one data element, as far as raw_size allows */
    UINT8* raw_data;
    UINT32 raw_size;
    UINT32 raw_used;
} tSDP_DISCOVERY_DB;

typedef void(tSDP_DISC_CMPL_CB)(UINT16 result);

/* Local records */
UINT32 SDP_CreateRecord(void);
BOOLEAN SDP_DeleteRecord(UINT32 handle);
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16* p_service_uuids);
BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM* p_elem_list);
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version);
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, UINT8* p_val);
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16* p_uuids);

BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id);
INT32 SDP_ReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len);
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id);
BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem, tSDP_PROTO_LIST_ELEM* p_proto_list);
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, UINT8 type[], UINT8 len[],
                        UINT8* p_val[]);
UINT16 SDP_SetLocalDiRecord(tSDP_DI_RECORD* p_device_info, UINT32* p_handle);
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD* p_device_info, UINT32* p_handle);
UINT8 SDP_SetTraceLevel(UINT8 new_level);
void SDP_SetIdleTimeout(BD_ADDR addr, UINT16 timeout);

/* Discovery */
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, tSDP_UUID* p_uuid_list,
                            UINT16 num_attr, UINT16* p_attr_list);
BOOLEAN SDP_ServiceSearchRequest(BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb);
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB* p_db);
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db,
                                          tSDP_DISC_CMPL_CB* p_cb);

/* Walks of a discovery database; they only read it. A missing database or record finds
 * nothing. The "previous record" arguments continue a walk after that record (NULL: from
 * the first). UUIDs match only a stored UUID of the same length and value: the client
 * keeps every UUID in its shortest form, so a caller asks by that form. */
tSDP_DISC_REC* SDP_FindAttributeInDb(tSDP_DISCOVERY_DB* p_db, UINT16 attr_id, tSDP_DISC_REC* p_start_rec);
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id);
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB* p_db, UINT16 service_uuid, tSDP_DISC_REC* p_start_rec);
tSDP_DISC_REC* SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB* p_db, tSDP_UUID* p_uuid,
                                       tSDP_DISC_REC* p_start_rec);
/* The element of the protocol descriptor list (or of one of the additional lists) that
 * names the protocol, with the one or two numbers that follow it. */
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem);

/* Device ID records of a peer: a search for UUID 0x1200 into the database (0, or 8 when it
 * cannot start), their count, and record get_record_index (from 1) read out (0; 9 none; 10
 * when one of its required attributes is missing). */
UINT16 SDP_DiDiscover(BD_ADDR remote_device, tSDP_DISCOVERY_DB* p_db, UINT32 len, tSDP_DISC_CMPL_CB* p_cb);
UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB* p_db);
UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD* p_device_info, tSDP_DISCOVERY_DB* p_db);
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem);
/* TRUE when the profile descriptor list names the profile and a 16-bit version follows it. */
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16 profile_uuid, UINT16* p_version);

#endif
