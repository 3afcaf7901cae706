// One record of the lower edges' calls in the order they came, for the tests that check how
// the calls to different layers follow each other: while a test points `call_log` at its
// record, RFCOMM's, SDP's and the device manager's edges add one line per call ("rfc_create
// 111f scn 3 client", "sec out id 29 flags 36 chan 3", "sdp_delete 10000", ...); the BTA
// system edge may write its own lines into the same record.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace bt_edge {

inline std::vector<std::string>* call_log = nullptr;

inline void log_call(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void log_call(const char* fmt, ...) {
    if (call_log == nullptr) return;
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof(b), fmt, ap);
    va_end(ap);
    call_log->push_back(b);
}

}  // namespace bt_edge
