/*
 * L2CAP: registrations, channels, links and fixed channels for the layers above.
 *
 * Ground rules
 * - Every call runs in the stack task ("BTU") and never blocks; results of operations on
 *   the air come later through the registration's callbacks, also in the stack task.
 * - Memory: L2CAP owns one static control block; a data buffer handed to a write call
 *   belongs to L2CAP from then on (queued or freed), except for L2CA_SendFixedChnlData,
 *   which keeps it with the caller when it refuses it. Buffers given to data_ind belong
 *   to the callee.
 * - Results: booleans are 1 for success, 0 for failure; a CID of 0 means failure.
 */
#ifndef L2C_API_H
#define L2C_API_H

#include "bt_types.h"

#define L2CAP_MTU_SIZE 1691
#define L2CAP_DEFAULT_MTU 672
#define L2CAP_MIN_MTU 48

/* results of connection responses and confirms */
#define L2CAP_CONN_OK 0
#define L2CAP_CONN_PENDING 1
#define L2CAP_CONN_NO_PSM 2
#define L2CAP_CONN_SECURITY_BLOCK 3
#define L2CAP_CONN_NO_RESOURCES 4
#define L2CAP_CONN_NO_LINK 0xFF
#define L2CAP_CONN_TIMEOUT 0xEEEE

/* configuration results */
#define L2CAP_CFG_OK 0
#define L2CAP_CFG_UNACCEPTABLE_PARAMS 1
#define L2CAP_CFG_FAILED_NO_REASON 2
#define L2CAP_CFG_UNKNOWN_OPTIONS 3
#define L2CAP_CFG_PENDING 4

/* FCR modes and their allowed-mode bits */
#define L2CAP_FCR_BASIC_MODE 0x00
#define L2CAP_FCR_ERTM_MODE 0x03
#define L2CAP_FCR_STREAM_MODE 0x04
#define L2CAP_FCR_CHAN_OPT_BASIC 0x01
#define L2CAP_FCR_CHAN_OPT_ERTM 0x08
#define L2CAP_FCR_CHAN_OPT_STREAM 0x10

#define L2CAP_DW_FAILED 0
#define L2CAP_DW_SUCCESS 1
#define L2CAP_DW_CONGESTED 2

#define L2CAP_FLUSHABLE_CH_BASED 0
#define L2CAP_FLUSHABLE_PKT 1
#define L2CAP_NON_FLUSHABLE_PKT 2

#define L2CAP_CHNL_PRIORITY_HIGH 0
#define L2CAP_CHNL_PRIORITY_MEDIUM 1
#define L2CAP_CHNL_PRIORITY_LOW 2

#define L2CAP_FIRST_FIXED_CHNL 0x0003
#define L2CAP_LAST_FIXED_CHNL 0x0006
#define L2CAP_NUM_FIXED_CHNLS 4

#define L2CAP_PING_RESULT_OK 0
#define L2CAP_PING_RESULT_NO_LINK 1
#define L2CAP_PING_RESULT_NO_RESP 2

#define L2CAP_DEFAULT_POOL 255

typedef struct {
    UINT8 qos_flags;
    UINT8 service_type;
    UINT32 token_rate;
    UINT32 token_bucket_size;
    UINT32 peak_bandwidth;
    UINT32 latency;
    UINT32 delay_variation;
} l2c_flow_spec;

typedef struct {
    UINT8 mode;
    UINT8 tx_win_sz;
    UINT8 max_transmit;
    UINT16 rtrans_tout;
    UINT16 mon_tout;
    UINT16 mps;
} l2c_fcr_opts;

typedef struct {
    UINT8 id;
    UINT8 stype;
    UINT16 max_sdu_size;
    UINT32 sdu_inter_time;
    UINT32 access_latency;
    UINT32 flush_timeout;
} l2c_ext_flow_spec;

/* a configuration as exchanged with the users */
typedef struct {
    UINT16 result;
    BOOLEAN mtu_present;
    UINT16 mtu;
    BOOLEAN qos_present;
    l2c_flow_spec qos;
    BOOLEAN flush_to_present;
    UINT16 flush_to;
    BOOLEAN fcr_present;
    l2c_fcr_opts fcr;
    BOOLEAN fcs_present;
    UINT8 fcs;
    BOOLEAN ext_flow_spec_present;
    l2c_ext_flow_spec ext_flow_spec;
    UINT16 flags; /* bit 0: continuation */
} l2c_cfg_info;

typedef struct {
    UINT8 preferred_mode;
    UINT8 allowed_modes;
    UINT8 user_rx_pool_id;
    UINT8 user_tx_pool_id;
    UINT8 fcr_rx_pool_id;
    UINT8 fcr_tx_pool_id;
} l2c_ertm_info;

typedef void(tL2CA_CONNECT_IND_CB)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tL2CA_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_CONNECT_PND_CB)(UINT16 lcid);
typedef void(tL2CA_CONFIG_IND_CB)(UINT16 lcid, l2c_cfg_info* p_cfg);
typedef void(tL2CA_CONFIG_CFM_CB)(UINT16 lcid, l2c_cfg_info* p_cfg);
typedef void(tL2CA_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tL2CA_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tL2CA_QOS_VIOLATION_IND_CB)(BD_ADDR bd_addr);
typedef void(tL2CA_DATA_IND_CB)(UINT16 lcid, BT_HDR* p_buf);
typedef void(tL2CA_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN congested);
typedef void(tL2CA_TX_COMPLETE_CB)(UINT16 lcid, UINT16 num_sdu);
typedef void(tL2CA_ECHO_RSP_CB)(UINT16 result);

/* the callbacks of one PSM registration */
typedef struct {
    tL2CA_CONNECT_IND_CB* pL2CA_ConnectInd_Cb;
    tL2CA_CONNECT_CFM_CB* pL2CA_ConnectCfm_Cb;
    tL2CA_CONNECT_PND_CB* pL2CA_ConnectPnd_Cb;
    tL2CA_CONFIG_IND_CB* pL2CA_ConfigInd_Cb;
    tL2CA_CONFIG_CFM_CB* pL2CA_ConfigCfm_Cb;
    tL2CA_DISCONNECT_IND_CB* pL2CA_DisconnectInd_Cb;
    tL2CA_DISCONNECT_CFM_CB* pL2CA_DisconnectCfm_Cb;
    tL2CA_QOS_VIOLATION_IND_CB* pL2CA_QoSViolationInd_Cb;
    tL2CA_DATA_IND_CB* pL2CA_DataInd_Cb;
    tL2CA_CONGESTION_STATUS_CB* pL2CA_CongestionStatus_Cb;
    tL2CA_TX_COMPLETE_CB* pL2CA_TxComplete_Cb;
} l2c_appl_info;

typedef void(tL2CA_FIXED_CHNL_CB)(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason);
typedef void(tL2CA_FIXED_DATA_CB)(BD_ADDR bd_addr, BT_HDR* p_buf);

typedef struct {
    tL2CA_FIXED_CHNL_CB* pL2CA_FixedConn_Cb;
    tL2CA_FIXED_DATA_CB* pL2CA_FixedData_Cb;
    l2c_fcr_opts fixed_chnl_opts;
    UINT16 default_idle_tout;
} l2c_fixed_chnl_reg;

/* ---- registrations ---- */
/* The PSM under which the registration is kept (a virtual one for client-only dynamic
 * PSMs), 0 on failure. */
UINT16 L2CA_Register(UINT16 psm, const l2c_appl_info* p_cb_info);
void L2CA_Deregister(UINT16 psm);
UINT16 L2CA_AllocatePSM(void);
BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const l2c_fixed_chnl_reg* p_freg);
UINT8 L2CA_SetTraceLevel(UINT8 level);

/* ---- channels ---- */
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR p_bd_addr);
UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR p_bd_addr, const l2c_ertm_info* p_ertm_info);
BOOLEAN L2CA_ConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status);
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            const l2c_ertm_info* p_ertm_info);
BOOLEAN L2CA_ConfigReq(UINT16 cid, l2c_cfg_info* p_cfg);
BOOLEAN L2CA_ConfigRsp(UINT16 cid, l2c_cfg_info* p_cfg);
BOOLEAN L2CA_DisconnectReq(UINT16 cid);
BOOLEAN L2CA_DisconnectRsp(UINT16 cid);
/* L2CAP_DW_SUCCESS, L2CAP_DW_CONGESTED (accepted, now congested) or L2CAP_DW_FAILED */
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data);
UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR* p_data, UINT16 flags);
UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush);
BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, l2c_cfg_info** pp_our_cfg, UINT16* p_our_cfg_bits,
                              l2c_cfg_info** pp_peer_cfg, UINT16* p_peer_cfg_bits);
UINT8 L2CA_GetChnlFcrMode(UINT16 lcid);
BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable);
BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx);
BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority);
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled);
BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track);

/* ---- links and peers ---- */
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16 timeout, BOOLEAN is_global);
BOOLEAN L2CA_SetIdleTimeoutByBdAddr(BD_ADDR bd_addr, UINT16 timeout);
BOOLEAN L2CA_SetFlushTimeout(BD_ADDR bd_addr, UINT16 flush_tout);
UINT8 L2CA_SetDesireRole(UINT8 new_role);
BOOLEAN L2CA_SetAclPriority(BD_ADDR bd_addr, UINT8 priority);
BOOLEAN L2CA_GetPeerFeatures(BD_ADDR bd_addr, UINT32* p_ext_feat, UINT8* p_chnl_mask);
BOOLEAN L2CA_Ping(BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB* p_callback);
UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, BD_ADDR p_bd_addr);

/* ---- fixed channels (CIDs 0x0003..0x0006) ---- */
BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, BD_ADDR bd_addr);
/* 1 queued; 0 refused, and the buffer stays with the caller */
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, BD_ADDR rem_bda, BT_HDR* p_buf);
BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda);
BOOLEAN L2CA_SetFixedChannelTout(BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout);

#endif
