/*
 * The PPP helper of the dial-up ports: one process per port, run from a fixed path under the
 * root (never looked up on the search path), and stopped within a bounded time.
 */
#ifndef BTAPP_DG_PPPD_H
#define BTAPP_DG_PPPD_H

#include <sys/types.h>

#define BTAPP_DUN_NUM_PORTS 3
#define BTAPP_PPPD_PATH "/system/bin/qntr_bt_helper"
/* how long a helper has to end after SIGTERM before it is killed (scaled clock) */
#define BTAPP_PPPD_STOP_MS 2000

/* Starts the port's helper; data_port is the framework data socket it connects to (not
 * passed with redirection on). 0, or -1 when the port has one already, the fork fails or
 * the program cannot be run (the port then stays in modem emulation). */
int start_pppd(int port, int data_port, int redirection);
/* Stops the port's helper, if any: SIGTERM, then SIGKILL when it outlives the grace time. */
void stop_pppd(int port);
/* 1 when the port's helper has ended on its own (it is reaped and forgotten), else 0. */
int pppd_reap(int port);
/* The port's helper, or -1. */
pid_t pppd_pid(int port);

#endif
