// The daemon's configuration against the chip simulator on a loopback port, a count of
// lines in its output, an NMEA sentence's fields and a control-FIFO command waited on, for the tests that run
// zrgps itself.
#pragma once

#include <stddef.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

// A T3VB on 26 MHz over TCP, logging at debug level the facilities given; `platformFlags`
// (names of PlatformSpecificFlag, space-separated) when not empty.
inline std::string ZrgpsSimConfig(int simPort, const std::string& facilities,
                                  const std::string& platformFlags = "") {
    return "<?xml version=\"1.0\"?>\n<zrgps>\n"
           "  <hal acPortName=\"tcp:127.0.0.1:" +
           std::to_string(simPort) +
           "\" lBaudRate=\"230400\" cLogEnableInitState=\"true\" bPrintToConsole=\"1\"/>\n"
           "  <zrl RfType=\"ZR_RF_T3VB_QNTR\" FrqPlan=\"FRQ_PLAN_26MHZ_2PPM\" LogPriMask=\"LOG_DEBUG\" " +
           (platformFlags.empty() ? std::string() : "PlatformSpecificFlag=\"" + platformFlags + "\" ") +
           "LogFacMask=\"" + facilities + "\"/>\n</zrgps>\n";
}

// How often `text` occurs in `all`.
inline size_t ZrgpsCountOf(const std::string& all, const std::string& text) {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

// The fields of an NMEA sentence, split at the commas and the checksum's asterisk (the
// checksum is the last field).
inline std::vector<std::string> ZrgpsNmeaFields(const std::string& sentence) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : sentence) {
        if (c == ',' || c == '*') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    return f;
}

// Writes one command line into the control FIFO `ctrl` and waits, within `limit`, for one more
// `answer` in the daemon's output than before.
inline bool ZrgpsSendAndWait(int ctrl, const std::function<std::string()>& output, const std::string& line,
                             const std::string& answer, std::chrono::milliseconds limit) {
    const size_t before = ZrgpsCountOf(output(), answer);
    if (ctrl < 0 || write(ctrl, line.data(), line.size()) != (ssize_t)line.size()) return false;
    return e2e::wait_until([&] { return ZrgpsCountOf(output(), answer) > before; }, limit);
}
