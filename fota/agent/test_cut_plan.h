// Where the power-cut tests through the agent cut: the counted writes of an uninterrupted run
// (FLASH_SIM_WRITE_LOG), told apart by whose they are. The engine's own tests cut every one of
// its writes; through the agent, every write of the agent's own is cut (partition backups,
// recovery marks, status record, boot-mode word, its work files) and, of the engine's, each
// sector boundary of the update (every sector written to an updated partition).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace cutplan {

enum Class {
    kBackup,        // the agent's copy of a partition (backup file or backup partition)
    kMark,          // a recovery mark
    kStatus,        // the status record
    kBoot,          // the boot-mode word
    kAgentFile,     // the agent's other files: work files made and removed, the delta's removal
    kSelfCopy,      // the agent copying itself
    kSector,        // a sector of an updated partition
    kEngineBackup,  // the engine's backup buffers (its work file)
    kOther,         // anything else (a file tree's changes)
};

inline const char* name(Class c) {
    static const char* const kNames[] = {"backup",    "recovery mark", "status record",
                                         "boot word", "agent file",    "self copy",
                                         "sector",    "engine backup", "other"};
    return kNames[c];
}

// The phone's layout as the tests build it.
struct Layout {
    std::set<std::string> updated;  // partition devices a delta updates
    std::string markDev = "/dev/block/qfl8";
    uint64_t markOff = 3 * 0x40000ull;  // the recovery marks live in the last unit
};

struct Write {
    unsigned long n = 0;
    std::string kind, path;  // path relative to the root ("/data/fota/...")
    uint64_t off = 0, len = 0;
    Class cls = kOther;
};

inline bool starts(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

inline Class classify(const std::string& kind, const std::string& path, uint64_t off, const Layout& l) {
    if (path.find("tollway_ua_new") != std::string::npos) return kSelfCopy;
    if (path == "/data/fota/fota.status") return kStatus;
    if (path == "/mnt/.wvs/fota_reboot") return kBoot;
    if (kind == "unit") {
        if (l.updated.count(path)) return kSector;
        if (path == l.markDev && off == l.markOff) return kMark;
        return kBackup;
    }
    if (starts(path, "/data/fota/backup.")) return kind == "write" ? kBackup : kAgentFile;
    if (starts(path, "/data/fota/fota_")) {
        // The work file of a raw partition holds the engine's backup buffers; the agent makes
        // and removes it.
        return kind == "write" ? kEngineBackup : kAgentFile;
    }
    if (starts(path, "/data/") || starts(path, "/cache/") || starts(path, "/mnt/")) return kAgentFile;
    return kOther;
}

// The writes of a log whose paths lie under root (the root's prefix taken off).
// (A root may be named in two spellings: as given and as the kernel resolves it.)
inline std::vector<Write> parse(const std::string& log, const std::vector<std::string>& roots,
                                const Layout& l) {
    std::vector<Write> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        Write w;
        f >> w.n >> w.kind >> w.path >> w.off >> w.len;
        if (f.fail()) continue;
        for (const std::string& root : roots)
            if (!root.empty() && starts(w.path, root + "/")) {
                w.path = w.path.substr(root.size());
                break;
            }
        w.cls = classify(w.kind, w.path, w.off, l);
        out.push_back(w);
    }
    return out;
}

// Every write of the agent's own.
inline std::vector<unsigned long> own_writes(const std::vector<Write>& ws) {
    std::vector<unsigned long> out;
    for (const Write& w : ws)
        if (w.cls != kSector && w.cls != kEngineBackup && w.cls != kOther) out.push_back(w.n);
    return out;
}

// The sector boundaries of the update: every sector written to an updated partition, and the
// agent's writes on either side of the engine's (the marks set before it and cleared after).
inline std::vector<unsigned long> sector_boundaries(const std::vector<Write>& ws) {
    std::set<unsigned long> cuts;
    size_t first = ws.size(), last = 0;
    for (size_t i = 0; i < ws.size(); ++i) {
        if (ws[i].cls == kSector) cuts.insert(ws[i].n);
        if (ws[i].cls == kSector || ws[i].cls == kEngineBackup) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first < ws.size()) {
        for (size_t i = first; i-- > 0;)
            if (ws[i].cls != kSector && ws[i].cls != kEngineBackup) {
                cuts.insert(ws[i].n);
                break;
            }
        for (size_t i = last + 1; i < ws.size(); ++i)
            if (ws[i].cls != kSector && ws[i].cls != kEngineBackup) {
                cuts.insert(ws[i].n);
                break;
            }
    }
    return std::vector<unsigned long>(cuts.begin(), cuts.end());
}

// The sector write in the middle of the update (0 when there is none).
inline unsigned long middle_sector(const std::vector<Write>& ws) {
    std::vector<unsigned long> s;
    for (const Write& w : ws)
        if (w.cls == kSector) s.push_back(w.n);
    return s.empty() ? 0 : s[s.size() / 2];
}

struct Cut {
    unsigned long k;
    bool torn;
};

// Each of the cuts whole and torn. A torn creation or removal is not carried out at all, the
// same as a whole cut after the write before it: that one is left out when the plan holds
// the write before.
inline std::vector<Cut> whole_and_torn(const std::vector<Write>& ws, const std::vector<unsigned long>& cuts) {
    std::set<unsigned long> at(cuts.begin(), cuts.end());
    std::map<unsigned long, const Write*> by;
    for (const Write& w : ws) by[w.n] = &w;
    std::vector<Cut> out;
    for (unsigned long k : cuts) {
        out.push_back({k, false});
        auto it = by.find(k);
        bool data = it == by.end() || it->second->kind == "write" || it->second->kind == "unit";
        if (data || !at.count(k - 1)) out.push_back({k, true});
    }
    return out;
}

// The classes among `wanted` that the log holds but no cut meets, named; empty when each is
// cut at least once. Also names a wanted class the log does not hold at all when `present`.
inline std::string uncut(const std::vector<Write>& ws, const std::vector<unsigned long>& cuts,
                         const std::set<Class>& wanted, bool present = true) {
    std::set<unsigned long> at(cuts.begin(), cuts.end());
    std::map<Class, int> seen, cut;
    for (const Write& w : ws) {
        ++seen[w.cls];
        if (at.count(w.n)) ++cut[w.cls];
    }
    std::string why;
    for (Class c : wanted) {
        if (!seen[c]) {
            if (present) why += std::string("no ") + name(c) + " write in the run; ";
        } else if (!cut[c]) {
            why += std::string(name(c)) + " writes never cut; ";
        }
    }
    return why;
}

}  // namespace cutplan
