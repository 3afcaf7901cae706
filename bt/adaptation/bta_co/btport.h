/*
 * Port redirection: the dial-up port and the reserved serial-port application run through
 * the kernel's virtual serial-port driver, whose modem lines are relayed to the RFCOMM peer.
 * At most one dial-up port and one serial port are redirected at a time.
 */
#ifndef BTPORT_H
#define BTPORT_H

#include "bt_types.h"

#define BTPORT_DUN_NODE "/dev/BtPort0"
#define BTPORT_SPP_NODE "/dev/BtPort1"
#define BTPORT_NONE 0xFFFF

/* Reads the switch and, when it is on, makes the nodes and starts the notification thread. */
void BTPORT_Init(void);
int BTPORT_IsEnabled(void);
/* Opens the node of service 1 or 2 and attaches it as a framework data channel; 0 or -1. */
int BTPORT_StartRedirection(int ctrl, UINT8 service, UINT8 app_id, UINT16 port_handle);
int BTPORT_StopRedirection(UINT8 service, int fd);
UINT16 get_dg_handle(int fd);
UINT8 get_dg_app_id(int fd);
int get_btport_fd_by_app_id(UINT8 app_id);
/* The work of one kernel notification on its descriptor (the notification thread's). */
void btport_handle_notification(int fd);
/* Makes the two nodes from the driver's major (logged when it is missing). */
void create_dev_nodes(void);

#endif
