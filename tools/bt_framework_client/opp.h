// Framework client: the object push client's and server's tunnel methods (27-35, built
// from step words) and signals (65-78, decoded into named fields), and the answers to the
// server's access requests, by hand or by a policy.
//
// Methods (payload little-endian; an address most significant byte first; a path
// NUL-terminated unless a size is given):
//   27 OPC_ENABLE, 28 OPC_CLOSE, 29 OPS_CLOSE: none
//   30 OPC_PUSH_OBJECT: address (6), path
//   31 OPC_PULL_VCARD, 32 OPC_EXCH_VCARD: address (6)
//   33 OP_GRANT_ACCESS: operation u8 (1 push, 2 pull), access u8 (0 allow, 1 forbid,
//      2 not supported), path char[513]
//   34 OP_SET_OWNER_VCARD: path or file name; 35 OP_SET_EXCHANGE_FOLDER: folder path
// Signals:
//   65 OPC_ENABLE, 66 OPC_OPEN, 73 OPS_OPEN, 75 OPS_CLOSE: none
//   67 OPC_PROGRESS, 71 OPS_PROGRESS: object size u32 (0: not given), bytes so far u32
//   68 OPC_OBJECT_RECEIVED, 69 OPC_OBJECT_PUSHED: status u8, path char[513]
//   70 OPC_CLOSE: status u8
//   72 OPS_OBJECT_RECEIVED: format u8, path char[513]
//   74 OPS_ACCESS_REQUEST (785 bytes): device name char[248], peer address text char[18]
//      at 248, operation u8 at 266, format u8 at 267, path char[513] at 268, size u32 at 781
//   76 OP_CREATE_VCARD: result u8, path char[513]
//   77 OP_OWNER_VCARD_NOT_SET: path char[513]
//   78 OP_STORE_VCARD: result u16, path char[513], contact name char[30], row id u16
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"
#include "xfer.h"

namespace fwc::opp {

constexpr uint16_t kGrantAccess = 33;
constexpr uint16_t kAccessRequest = 74;
constexpr size_t kPathLen = 513;

// The method of an object push step ("opc-push", "op-grant", ...), or 0 when the word is
// no such step.
uint16_t method_of_step(const std::string& step);
const char* method_name(uint16_t id);  // "OPC_PUSH_OBJECT", ... or "?"
// Builds a method's payload from the words after the connection name; false with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err);

const char* signal_name(uint16_t id);         // "OPS_ACCESS_REQUEST", ... or nullptr
int signal_by_name(const std::string& name);  // with or without "DTUN_SIG_", or the id; -1
// A signal body as fields; false when id is no object push signal.
bool decode_signal(uint16_t id, const Bytes& body, dm::Signal* out);
std::string format_signal(const dm::Signal& s);  // "NAME(ID) key=value ..."

int op_by_name(const std::string& s);  // "push" 1, "pull" 2, or a number up to 255; -1

Bytes grant_payload(uint8_t op, uint8_t access, const std::string& path);
// The answer (method 33's payload) a policy gives to an access request: its operation,
// the access value (grant 0, refuse 1, or the policy's value) and the request's path, or
// the policy's own; false with err when the request is too short to carry them.
bool answer(const Bytes& request, const xfer::Policy& p, Bytes* payload, std::string* err);

}  // namespace fwc::opp
