/* What the device manager uses of the Java-socket adaptation. */
#ifndef BTAPP_BTS_H
#define BTAPP_BTS_H

#include "bt_types.h"

/* the server channel of the Java socket that owns the RFCOMM handle, -1 when none */
int btapp_bts_convert_rc_chan_to_scn(UINT16 rc_handle);
/* handles of SDP records for a Java application's file transfer / phonebook service */
UINT32 bts_register_sdp_ftp(UINT8 scn, const char* name);
UINT32 bts_register_sdp_pbs(UINT8 scn, const char* name);

#endif
