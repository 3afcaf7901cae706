// The measurement records in the engine's log, as the tests that hold them against the sky's
// truth read them: the engine's own sets (in this process) or the daemon's output.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// One record of the engine's log with a code time (CL): the set's chip millisecond, the
// received satellite time at full precision, and whether it has a time of week or day (FL)
// and a system time (STL; for GLONASS the time of day: a time mark alone sets FL).
struct ZrgpsLoggedRec {
    int sv = 0;
    unsigned long lms = 0;
    double rst = 0;
    bool fl = false, stl = false;
};

// The records with a code time in `log` (any prefix before each line): each debug record
// line after the UnitTest line of the same satellite, which carries the received time in full.
inline std::vector<ZrgpsLoggedRec> ZrgpsLoggedRecords(const std::string& log) {
    std::vector<ZrgpsLoggedRec> out;
    std::istringstream lines(log);
    unsigned long setLms = 0;
    int svId = 0;
    double rst = 0;
    for (std::string l; std::getline(lines, l);) {
        size_t at = l.find("<TIMElms = ");
        if (at != std::string::npos) {
            setLms = std::stoul(l.substr(at + 11));
            svId = 0;
            continue;
        }
        at = l.find("UnitTest ");
        if (at != std::string::npos) {
            std::istringstream u(l.substr(at + 9));
            double cph;
            if (!(u >> svId >> cph >> rst)) svId = 0;
            continue;
        }
        if (l.find("<CL|") != std::string::npos && svId != 0 && setLms != 0 &&
            l.find("<iDbgSig" + std::to_string(svId) + ">") != std::string::npos)
            out.push_back({svId, setLms, rst, l.find("|FL|") != std::string::npos,
                           l.find("|STL|") != std::string::npos});
        svId = 0;
    }
    return out;
}
