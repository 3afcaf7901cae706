// Shared by the analyser's decoders: the output writers, the log lock hooks and the
// bounded byte reader behind the HCI field printers.
#ifndef BT_STACK_DISP_DISP_INT_H
#define BT_STACK_DISP_DISP_INT_H

#include <stdint.h>

#include "disp.h"

// One line through ScrLog (info priority, time prefix), at most 1010 characters of text.
void disp_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Title (when given and not empty) and a hex dump through scru_dump_hex; returns data.
const uint8_t* disp_dump_hex(const uint8_t* data, const char* title, int len);

// A byte string as field lines: "%02x " (or "** " when masked) per byte, 16 per line,
// the first line under label, every further one under "0". Nothing for n <= 0.
void disp_bytes(const char* label, const uint8_t* p, int n, bool masked = false);
uint16_t disp_be16(const uint8_t* p);
uint32_t disp_be32(const uint8_t* p);

void BTDISP_LOCK_LOG(void);
void BTDISP_UNLOCK_LOG(void);
uint16_t thru_acl_change(uint16_t position, uint8_t reason);
uint16_t thru_acl_data(uint16_t length);

// A bounded reader over one packet's parameters. end is the end of the bytes that are
// really there; a field that does not fit sets shortfall and nothing further prints.
struct DispRd {
    const uint8_t* p;
    const uint8_t* end;
    bool shortfall;
};

inline bool disp_need(DispRd* r, int n) {
    if (r->shortfall) return false;
    if (n < 0 || r->end - r->p < n) {
        r->shortfall = true;
        return false;
    }
    return true;
}

// Field printers; each consumes its bytes from r and prints its lines.
void HCIDisp1(DispRd* r, const char* label);
void HCIDispI1(DispRd* r, const char* label);
void HCIDisp2(DispRd* r, const char* label);
void HCIDisp4(DispRd* r, const char* label);
void HCIDispArray1(DispRd* r, const char* label, int n, bool masked = false);
void HCIDispArrayRev(DispRd* r, const char* label, int n, bool masked = false);
/* fixed-size byte strings, last byte first; masked for keys */
void HCIDispArray8(DispRd* r, const char* label, bool masked = false);
void HCIDispArray10(DispRd* r, const char* label, bool masked = false);
void HCIDispArray16(DispRd* r, const char* label, bool masked = false);
void HCIDispArray32(DispRd* r, const char* label, bool masked = false);
void HCIDispArray2(DispRd* r, const char* label, int count);
void HCIDispString(DispRd* r, const char* label);
void HCIDispPinCode(DispRd* r, const char* label, int n);
void HCIDispDevClass(DispRd* r, const char* label);
void HCIDispLap(DispRd* r, const char* label);
void HCIDispBdAddr(DispRd* r, const char* label);
void HCIDispName(DispRd* r, const char* label);
void HCIDispStatus(DispRd* r);
void HCIDispMode(DispRd* r, const char* label);
void HCIDispIOCap(DispRd* r, const char* label);
void HCIDispMitm(DispRd* r, const char* label);
void HCIDispKeypress(DispRd* r, const char* label);
void HCIDispEarlyLossReason(DispRd* r, const char* label);
void HCIDispAMPStatus(DispRd* r);
void HCIDispAMPCtrlType(DispRd* r);
void HCIDispMfr(DispRd* r, const char* label);
void HCIDispLinkPolicySetting(DispRd* r, const char* label);
void HCIDispPktType(DispRd* r, const char* label);
void HCIDispEscoPktType(DispRd* r, const char* label);
void HCIDispEvtFilter(DispRd* r);
void HCIDispExtFlowSpec(DispRd* r, int direction);

// Runs a layout text: fields separated by '|', each a form letter followed by its label
// (see hcidisp.cc). Returns the last u8 read by a 'g' field (the page number).
int disp_run_layout(DispRd* r, const char* layout);

extern const char* const hcidisp_status_name[58];
// Error name of a status code ("?? Unknown ??" beyond the table).
const char* disp_status_name(uint8_t code);
uint16_t disp_le16(const uint8_t* p);
uint32_t disp_le32(const uint8_t* p);

// Event side, used by the layouts.
void HCIDispLmpFeature(DispRd* r, const char* label, int count);
void HCIDispExtLmpFeature(DispRd* r, const char* label, int count, int page);
void HCIDispLocalSuppCommands(DispRd* r, const char* label, int count);
void HCIDispEIR(DispRd* r, int length);
void HCIDispCmdCompl(DispRd* r, int plen);

#endif
