/* What the daemon core calls of the framework socket server. */
#ifndef VMK_IF_SERVER_H
#define VMK_IF_SERVER_H

#include "bt_types.h"

/* Starts the server once; 6 when it runs already. */
int VMK_IF_ServerInit(void);
/* Stops a running server (0); 1 with an error line when it never started. */
int VMK_IF_ServerShutdown(void);

#endif
