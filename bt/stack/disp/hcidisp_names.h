// Name tables shared by the HCI command and event decoders.
#ifndef BT_STACK_DISP_HCIDISP_NAMES_H
#define BT_STACK_DISP_HCIDISP_NAMES_H

// Declares the shared constant name tables with their lengths, which are the bounds for a code
// used as an index, since the arrays do no checking themselves.
extern const char* const hcidisp_mode_name[4];
extern const char* const hcidisp_io_capability[4];
extern const char* const hcidisp_mfr_name[88];
extern const char* const hcidisp_ampstatus_str[7];
extern const char* const hcidisp_ampctrltype_str[3];
extern const char* const hcidisp_earlylossreason_str[5];
extern const char* const hcidisp_keypress_str[5];
extern const char* const hcidisp_mitm_str[6];
extern const char* const hcidisp_extflowspec_str[3];
// May return null, so test the result before printing it.
const char* HCIGetVendorSpecDesc(void);

#endif
