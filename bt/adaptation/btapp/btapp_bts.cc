/* The Java-socket adaptation as far as the device manager needs it while that profile is
 * not in the build: no Java socket owns an RFCOMM handle, so none has a server channel,
 * and no OBEX record is registered for one. The profile's own definitions replace these. */
#include "btapp_bts.h"

#include "platform/platform.h"

VMK_WEAK int btapp_bts_convert_rc_chan_to_scn(UINT16 rc_handle) {
    (void)rc_handle;
    return -1;
}

VMK_WEAK UINT32 bts_register_sdp_ftp(UINT8 scn, const char* name) {
    (void)scn;
    (void)name;
    return 0;
}

VMK_WEAK UINT32 bts_register_sdp_pbs(UINT8 scn, const char* name) {
    (void)scn;
    (void)name;
    return 0;
}
