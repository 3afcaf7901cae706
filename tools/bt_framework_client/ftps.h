// Framework client: the file transfer server's messages on SUB_FTPS (10). Commands are
// built from step words; the daemon's events are decoded into named fields, matched like
// the device manager's signals; access events are answered by hand or by a policy.
//
// Commands (payload little-endian):
//   0x1143 ENABLE, 0x1144 DISABLE, 0x1145 CLOSE, 0x1146 AUTH_RSP: none
//   0x1147 ACCESS_RSP: operation u8, access u8 (1 allow, 0 refuse; the daemon takes any
//          other non-zero value as allow), 42 zero bytes, the path and its NUL from byte 44
// Events:
//   0x11CA ENABLE_EVT, 0x11CB DISABLE_EVT, 0x11CD CLOSE_EVT: none
//   0x11CC OPEN_EVT: peer address (6)
//   0x11CE AUTH_EVT: not sent by the daemon (it answers authentication itself)
//   0x11CF ACCESS_EVT: operation u8 at 0, zero at 1, object length u32 at 2, peer address
//          at 6, the first 32 bytes of the peer's name at 12, the path and its NUL from 44
//   0x11D0 FILE_TRANSFER_IN_PRGS_CMPL_EVT: object length u32 (0xFFFFFFFF: not given),
//          bytes so far u32
//   0x11D1 OPER_PUT_CMPL_EVT, 0x11D2 OPER_GET_CMPL_EVT, 0x11D3 OPER_DEL_CMPL_EVT: path
//          char[550], status u8 (0 complete, 1 aborted or failed), zero u8
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"
#include "xfer.h"

namespace fwc::ftps {

constexpr uint16_t kSubFtps = 10;
constexpr uint16_t kAccessRsp = 0x1147;
constexpr uint16_t kAccessEvt = 0x11CF;
constexpr size_t kPathAt = 44;  // where the path starts in the access event and its answer

// The message id of an "ftps-..." command step, or 0 when the word is no such step.
uint16_t command_of_step(const std::string& step);
// Builds the command's payload from the words after the connection name; false with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

const char* event_name(uint16_t id);  // "ACCESS_EVT", ... or nullptr when not an FTPS event
int event_by_name(
    const std::string& name);  // with or without "VMKIF_FTPS_" and "_EVT", "PROGRESS", or the id; -1
// An event of the daemon as fields; false when id is no FTPS event.
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out);
std::string format(const dm::Signal& s);  // "NAME(0xID) key=value ..."

// Access operations: 0 list, 1 put, 2 get, 3 delete, 4 rmdir, 5 chdir, 6 mkdir, 7 copy,
// 8 move, 9 perms.
int op_by_name(const std::string& s);  // a name or a number up to 255; -1
const char* op_name(uint64_t op);      // nullptr when it has none

Bytes access_rsp(uint8_t op, uint8_t access, const std::string& path);
// The answer a policy gives to an access event: its operation, the access value (grant 1,
// refuse 0, or the policy's value) and the event's path, or the policy's own; false with
// err when the event is too short to carry its operation and path.
bool answer(const Bytes& access_evt, const xfer::Policy& p, Bytes* rsp, std::string* err);

}  // namespace fwc::ftps
