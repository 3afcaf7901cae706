/*
 * Protocol analyser: HCI decoders and the btsnoop capture writer.
 *
 * Ground rules
 * - Reached only through the daemon core's trace gates. Decoders run on the caller's
 *   thread (the stack task for sent packets, the receiving path for received ones),
 *   never block except on the log lock, and never change or keep the packet.
 * - Decoders read a packet only within the bytes they are given: a packet shorter than
 *   its layout is printed as far as it goes and reported by the length check.
 * - Every line goes through disp_log() (info, no tag, time prefix) or disp_dump_hex()
 *   (debug, no tag); tests can take the lines with disp_set_out_hook().
 * - Secrets (PINs, link keys, passkeys, OOB hash and randomizer) are masked in the log
 *   and zeroed in capture records.
 * - The capture writer owns one file descriptor; every record is written whole under
 *   one lock, so records from different threads never interleave.
 */
#ifndef BT_STACK_DISP_DISP_H
#define BT_STACK_DISP_DISP_H

#include <stdint.h>

/* ---- HCI decoders (byte form: the packet without its H4 type byte) ----------------------- */

/* A command: opcode (u16 LE), parameter length (u8), parameters. ctrl = controller number. */
void disp_hci_cmd(const uint8_t* pkt, uint16_t len, uint8_t ctrl);
/* An event: code (u8), parameter length (u8), parameters. */
void disp_hci_evt(const uint8_t* pkt, uint16_t len, uint8_t ctrl);
/* ACL / SCO data; received is 0 for a packet sent to the controller. */
void disp_hci_acl(const uint8_t* pkt, uint16_t len, uint8_t received);
void disp_hci_sco(const uint8_t* pkt, uint16_t len, uint8_t received);

/* A transport frame as a hex dump. */
void RPC_DispRawFrame(const uint8_t* data, uint16_t len, uint8_t received);
/* One three-wire UART (SLIP) frame, delimiters optional; sfc = software flow control. */
void RPC_DispSlipPacket(const uint8_t* data, uint16_t len, uint8_t received, uint8_t sfc);

/* Command name by opcode; "?? Unknown ??" for one without a name. */
const char* HCIGetCmdDescr(uint16_t opcode);

/* The fixed decode mask (0x0000017F). */
extern uint32_t ScrProtocolTraceFlag;
/* Trace category of the HCI packet being decoded (11, 13, 15, 16, 18, 19). */
extern uint8_t hci_trace_type;

/* ---- output ---------------------------------------------------------------------------- */

#define DISP_OUT_LINE 4 /* a ScrLog line (info priority) */
#define DISP_OUT_DUMP 3 /* a hex dump line (debug priority) */
/* When set, every line (without the time prefix) goes to fn instead of the log. */
typedef void (*disp_out_hook_t)(int prio, const char* line, void* ctx);
void disp_set_out_hook(disp_out_hook_t fn, void* ctx);

/* ---- btsnoop capture writer -------------------------------------------------------------- */

/* Starts a capture in "/mnt/sdcard/<local time>.cfa"; 1 when the file was created. */
int DispBtSnoopOpen(void);
/* 1 when a capture was open and is now closed, else 0. */
int DispBtSnoopClose(void);
/* 1 when a capture is open. */
int DispBtSnoopIsOpen(void);
/* One record each while a capture is open. pkt is the HCI packet without its type byte;
 * its own length field gives the record length. */
void DispBtSnoopCmd(const uint8_t* pkt);
void DispBtSnoopEvt(const uint8_t* pkt);
void DispBtSnoopAclData(const uint8_t* pkt, uint8_t received);
void DispBtSnoopScoData(const uint8_t* pkt, uint8_t received);
/* The file of the open capture ("" when none); for tools and tests. */
const char* disp_btsnoop_path(void);

#endif
