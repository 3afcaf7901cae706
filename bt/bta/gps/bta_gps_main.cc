/* The GPS core power module: switches the combined controller's GPS core on and off
 * through the frame's hardware manager (hardware module 4) and tells one application
 * callback. The frame's hardware-error recovery is its only caller in the daemon. */
#include <string.h>

#include "bt_trace.h"
#include "bta_gps_api.h"
#include "bta_sys.h"
#include "gki.h"

enum { BTA_GPS_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_GPS), BTA_GPS_API_DISABLE_EVT };

typedef struct {
    BT_HDR hdr;
    tBTA_GPS_CBACK* p_cback;
} tBTA_GPS_API_ENABLE;

/* the application callback, kept across enables; only the stack task touches it */
static tBTA_GPS_CBACK* bta_gps_cb;

static BOOLEAN bta_gps_sm_execute(BT_HDR* p_msg);
static const tBTA_SYS_ID_REG bta_gps_reg = {bta_gps_sm_execute, NULL};

/* power events of the hardware manager for module 4 */
#define BTA_GPS_HW_OFF 0
#define BTA_GPS_HW_ON 1
#define BTA_GPS_HW_ERROR 4

static void bta_gps_sys_hw_cback(int event) {
    APPL_TRACE_EVENT(" bta_gps_sys_hw_cback event: %i", event);
    UINT8 status;
    switch (event) {
        case BTA_GPS_HW_OFF:
            if (bta_gps_cb) bta_gps_cb(1, NULL);
            bta_sys_hw_unregister(BTA_SYS_HW_GPS);
            break;
        case BTA_GPS_HW_ON:
            bta_sys_hw_unregister(BTA_SYS_HW_GPS);
            status = 0;
            if (bta_gps_cb) bta_gps_cb(0, &status);
            break;
        case BTA_GPS_HW_ERROR:
            status = 1;
            if (bta_gps_cb) bta_gps_cb(0, &status);
            break;
        default:
            break;
    }
}

static void bta_gps_enable(const tBTA_GPS_API_ENABLE* p) {
    if (p->p_cback != NULL) bta_gps_cb = p->p_cback;
    bta_sys_hw_register(BTA_SYS_HW_GPS, bta_gps_sys_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_GPS);
}

static void bta_gps_disable(void) {
    bta_sys_hw_register(BTA_SYS_HW_GPS, bta_gps_sys_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_GPS);
}

static BOOLEAN bta_gps_sm_execute(BT_HDR* p_msg) {
    APPL_TRACE_EVENT("bta_gps_sm_execute event:0x%x", p_msg->event);
    switch (p_msg->event) {
        case BTA_GPS_API_ENABLE_EVT:
            bta_gps_enable((const tBTA_GPS_API_ENABLE*)p_msg);
            break;
        case BTA_GPS_API_DISABLE_EVT:
            bta_gps_disable();
            break;
        default:
            APPL_TRACE_WARNING("bta_gps_sm_execute: unknown event 0x%x", p_msg->event);
            break;
    }
    return TRUE;
}

int BTA_GpsEnable(tBTA_GPS_CBACK* p_cback) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_GPS, &bta_gps_reg);
    GKI_sched_unlock();
    tBTA_GPS_API_ENABLE* p = (tBTA_GPS_API_ENABLE*)GKI_getbuf(sizeof(tBTA_GPS_API_ENABLE));
    if (p == NULL) return 1;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_GPS_API_ENABLE_EVT;
    p->p_cback = p_cback;
    bta_sys_sendmsg(p);
    return 0;
}

int BTA_GpsDisable(void) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return 0;
    memset(p, 0, sizeof *p);
    p->event = BTA_GPS_API_DISABLE_EVT;
    bta_sys_sendmsg(p);
    return 1;
}
