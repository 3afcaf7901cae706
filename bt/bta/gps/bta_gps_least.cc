/* The GPS core power module while its own module is not in the build: enable and disable are
 * requests to the frame's hardware manager for hardware module 4 (GPS), and the power
 * callback removes itself once told the controller's state. Its own definitions
 * replace these. */
#include "bta_gps_api.h"
#include "bta_sys.h"

static void bta_gps_least_hw_cback(int) {
    bta_sys_hw_unregister(BTA_SYS_HW_GPS);
}

static int bta_gps_least_post(UINT8 evt) {
    bta_sys_hw_register(BTA_SYS_HW_GPS, bta_gps_least_hw_cback);
    return bta_sys_hw_send(evt, BTA_SYS_HW_GPS) ? 0 : 1;
}

VMK_WEAK int BTA_GpsEnable(tBTA_GPS_CBACK*) {
    return bta_gps_least_post(BTA_SYS_API_ENABLE_EVT);
}
VMK_WEAK int BTA_GpsDisable(void) {
    return bta_gps_least_post(BTA_SYS_API_DISABLE_EVT);
}
