/* Security manager internals shared by its files: flag values, states and the element of
 * the queue of waiting multiplexer checks. */
#ifndef BTM_SEC_INT_H
#define BTM_SEC_INT_H

#include "btm_int.h"

/* btm_status values of security results */
#define BTM_NOT_AUTHORIZED 11
#define BTM_DELAY_CHECK 15
#define BTM_SUCCESS_NO_SECURITY 17
#define BTM_PEER_TIMEOUT 8

/* sec_flags */
#define BTM_SEC_AUTHORIZED 0x01
#define BTM_SEC_AUTHENTICATED 0x02
#define BTM_SEC_ENCRYPTED 0x04
#define BTM_SEC_NAME_KNOWN 0x08
#define BTM_SEC_LINK_KEY_KNOWN 0x10
#define BTM_SEC_LINK_KEY_AUTHED 0x20
#define BTM_SEC_ROLE_SWITCHED 0x40
#define BTM_SEC_IN_USE 0x80

/* sec_state */
#define BTM_SEC_STATE_IDLE 0
#define BTM_SEC_STATE_AUTHENTICATING 1
#define BTM_SEC_STATE_ENCRYPTING 2
#define BTM_SEC_STATE_GETTING_NAME 3
#define BTM_SEC_STATE_AUTHORIZING 4
#define BTM_SEC_STATE_SWITCHING_ROLE 5
#define BTM_SEC_STATE_DISCONNECTING 6
#define BTM_SEC_STATE_DELAY_FOR_ENC 7

/* sm4 */
#define BTM_SM4_TRUE 0x11
#define BTM_SM4_KNOWN 0x10
#define BTM_SM4_HOST_SP 0x01
#define BTM_SM4_RETRY 0x02
#define BTM_SM4_UPGRADE 0x04
#define BTM_SM4_REQ_PEND 0x08
#define BTM_SM4_CONN_PEND 0x40

/* service security flags, and what is still required of a device's check */
#define BTM_SEC_IN_AUTHORIZE 0x0001
#define BTM_SEC_IN_AUTHENTICATE 0x0002
#define BTM_SEC_IN_ENCRYPT 0x0004
#define BTM_SEC_OUT_AUTHORIZE 0x0008
#define BTM_SEC_OUT_AUTHENTICATE 0x0010
#define BTM_SEC_OUT_ENCRYPT 0x0020
#define BTM_SEC_FORCE_MASTER 0x0100
#define BTM_SEC_FORCE_SLAVE 0x0400
#define BTM_SEC_IN_MITM 0x1000
#define BTM_SEC_OUT_MITM 0x2000

/* security modes */
#define BTM_SEC_MODE_NONE 1
#define BTM_SEC_MODE_SERVICE 2
#define BTM_SEC_MODE_LINK 3
#define BTM_SEC_MODE_SP 4
#define BTM_SEC_MODE_SP_DEBUG 5

/* pairing states */
#define BTM_PAIR_STATE_IDLE 0
#define BTM_PAIR_STATE_GET_REM_NAME 1
#define BTM_PAIR_STATE_WAIT_PIN_REQ 2
#define BTM_PAIR_STATE_WAIT_LOCAL_PIN 3
#define BTM_PAIR_STATE_WAIT_NUM_CONFIRM 4
#define BTM_PAIR_STATE_KEY_ENTRY 5
#define BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP 6
#define BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS 7
#define BTM_PAIR_STATE_INCOMING_SSP 8
#define BTM_PAIR_STATE_WAIT_AUTH_COMPLETE 9
#define BTM_PAIR_STATE_WAIT_DISCONNECT 10

/* pairing_flags */
#define BTM_PAIR_FLAGS_WE_STARTED_DD 0x01
#define BTM_PAIR_FLAGS_PEER_STARTED_DD 0x02
#define BTM_PAIR_FLAGS_DISC_WHEN_DONE 0x04
#define BTM_PAIR_FLAGS_PIN_REQD 0x08
#define BTM_PAIR_FLAGS_REJECTED_CONNECT 0x20

#define BTM_SEC_TIMEOUT_VALUE 35
#define BTM_SEC_MAX_COLLISION_DELAY 500 /* ticks */

#define BTM_AMP_KEY_TYPE_GAMP 0
#define BTM_AMP_KEY_TYPE_DEDICATED_1 1
#define BTM_AMP_KEY_TYPE_DEDICATED_2 2

extern const UINT8 BTM_AMP_NO_KEY[BTM_SEC_AMP_KEY_LEN];

/* a multiplexer check that waits for the device's running check to end */
typedef struct {
    BD_ADDR bd_addr;
    UINT16 psm;
    BOOLEAN is_orig;
    tBTM_SEC_CBACK* p_callback;
    void* p_ref_data;
    UINT32 mx_proto_id;
    UINT32 mx_chan_id;
} tBTM_SEC_QUEUE_ENTRY;

#endif
