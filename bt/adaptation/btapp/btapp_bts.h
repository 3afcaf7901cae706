/* What the device manager uses of the Java-socket adaptation. */
#ifndef BTAPP_BTS_H
#define BTAPP_BTS_H

#include "bt_types.h"

/* the server channel of the Java socket that owns the RFCOMM handle, -1 when none */
int btapp_bts_convert_rc_chan_to_scn(UINT16 rc_handle);
/* handles of SDP records for a Java application's file transfer / phonebook service */
UINT32 bts_register_sdp_ftp(UINT8 scn, const char* name);
UINT32 bts_register_sdp_pbs(UINT8 scn, const char* name);

/* registers the Java sockets with the framework server and enables the Java socket layer */
void btapp_bts_init(void);
/* one control message or local event of the subsystem, as the framework server hands it
 * over (p: a payload of the server's frame size) */
void btapp_bts_on_rx_ctrl(int handle, UINT16 id, UINT8* p);

#endif
