/*
 * Protocol analyser: the decoders of HCI and of the protocols above it (HID, TCS, L2CAP
 * signalling, SDP, RFCOMM, OBEX, BNEP, A2MP, AVDTP, AVCTP/AVRCP), and the btsnoop
 * capture writer.
 *
 * Ground rules
 * - Reached only through the daemon core's trace gates. Decoders run on the caller's
 *   thread (the stack task for sent packets, the receiving path for received ones),
 *   never block except on the log lock, and never change or keep the packet.
 * - Decoders read a packet only within the bytes they are given: a packet shorter than
 *   its layout is printed as far as it goes and reported by the length check.
 * - Every line goes through ScrLog (info, no tag, time prefix) or scru_dump_hex (debug,
 *   no tag).
 * - Secrets (PINs, link keys, passkeys, OOB hash and randomizer, OBEX authentication
 *   digests and user ids) are masked in the log and zeroed in capture records.
 * - Only two decoders keep state between packets: SDP its context flags (the service
 *   class of the record being walked, version and browse-group lists) and OBEX its map
 *   of connection ids to services. Both are plain module variables of the stack task.
 * - The capture writer owns one file descriptor; every record is written whole under
 *   GKI_disable, so records from different threads never interleave.
 * - The entry points the daemon core calls (RPC_Disp*, DispBtSnoop*) are declared in
 *   disp_if.h; the byte forms below serve them, the tests and the fuzz targets.
 */
#ifndef BT_STACK_DISP_DISP_H
#define BT_STACK_DISP_DISP_H

#include <stdint.h>

#include "disp_if.h"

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

/* ---- Decoders above HCI (byte form: the packet as the layer hands it) --------------------- */

/* HID transaction; ctrl is non-zero on the control channel. */
void disp_hid_frame(const uint8_t* p, uint16_t len, uint8_t received, uint8_t ctrl);
/* TCS-BIN message. */
void disp_tcs_msg(const uint8_t* p, uint16_t len, uint8_t received);
/* L2CAP signalling in one HCI ACL packet (the whole ACL packet, header included). */
void disp_l2c_cmd(const uint8_t* pkt, uint16_t len, uint8_t received);

/* SDP PDU; fragment is 1 when its attribute-list bytes are part of a longer list. */
void disp_sdp(const uint8_t* pkt, uint16_t len, uint8_t received, uint8_t fragment);
/* A complete (reassembled) attribute list. */
void disp_sdp_full_list(const uint8_t* p, uint16_t len, uint8_t received);

/* RFCOMM frame, FCS included. */
void disp_rfcomm_frame(const uint8_t* p, uint16_t len, uint8_t received);

/* A2MP frame; bda is the peer's address (six bytes in stored order), or null. */
void disp_amp_frame(const uint8_t* p, uint16_t len, uint8_t received, const uint8_t* bda);

/* AVDTP packet; channel is the buffer's layer_specific: 0 signalling, 1 media, 2 reporting. */
void disp_avdt_msg(const uint8_t* p, uint16_t len, uint8_t received, uint16_t channel);
/* A list of service capabilities of r bytes. */
void disp_avdtp_service_capabilities(const uint8_t* d, uint8_t r);

/* AVCTP frame; channel is the buffer's layer_specific: 2 browsing, any other control. */
void disp_avct(const uint8_t* p, uint16_t len, uint8_t received, uint16_t channel);

/* OBEX packet; type: the OBEX event kind in bits 0-6, bit 7 set for a received packet. */
void disp_obx_msg(const uint8_t* p, uint16_t len, uint8_t type);
/* Forgets every connection the OBEX decoder has learnt (for tests and fuzzing). */
void disp_obx_reset_map(void);

/* BNEP frame. */
void disp_bnep(const uint8_t* p, uint16_t len, uint8_t received);

/* Command name by opcode; "?? Unknown ??" for one without a name. */
const char* HCIGetCmdDescr(uint16_t opcode);

/* The fixed decode mask (0x0000017F). */
extern uint32_t ScrProtocolTraceFlag;
/* Trace category of the HCI packet being decoded (11, 13, 15, 16, 18, 19). */
extern uint8_t hci_trace_type;

/* ---- btsnoop capture writer -------------------------------------------------------------- */

/* The file of the open capture ("" when none); for tools and tests. */
const char* disp_btsnoop_path(void);

#endif
