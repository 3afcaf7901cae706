/* Text and hex conversions. None allocates: the caller gives every output buffer. */
#ifndef SCRU_H
#define SCRU_H

#include "bt_types.h"

/* Converts addresses, numbers and escaped strings between text and bytes, and dumps buffers to the
   log. Callers must size the output themselves. */
void scru_ascii_2_uint(const char* p_ascii, UINT8 width, void* p_out);
void scru_ascii_2_bdaddr(const char* p_ascii, UINT8* p_bd);
void scru_ascii_2_dev_class(const char* p_ascii, UINT8* p_dc);
void scru_bdaddr_2_ascii(const UINT8* p_bd, char* p_ascii);
int scru_ascii_2_hex(const char* p_ascii, int len, UINT8* p_hex);
void scru_hex_2_ascii(const UINT8* p_hex, int len, char* p_ascii);
void scru_hex_2_string(const UINT8* p_hex, int len, char* p_ascii);
/* Use the returned count, not strlen(): output made only of escapes has no terminator. */
int scru_translate_and_copy_string(const char* p_in, char* p_out);
void scru_flip_bda(UINT8* dst, const UINT8* src);
UINT8 scru_hci_flow_control_event(const void* p_msg);
/* The caller must not touch p_msg afterwards. */
void scr_process_peer_msg(void* p_msg);
void scru_dump_hex(const UINT8* p, const char* p_title, int len);

#endif
