// Builds file-system deltas for tests: a 56-byte header, the signatures, the metadata and
// every new file as LZMA-alone streams packed by Python's lzma module, in the layout the
// delta format gives (names, tables, attribute blocks). Shared by the engine's and the
// agent's tests so that both run the same hostile cases.
#ifndef FOTA_ENGINE_TEST_FS_DELTA_H
#define FOTA_ENGINE_TEST_FS_DELTA_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fsdelta {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Shares its word with the content size and the entry's flags, so build() relies on sizes staying
// below this bit.
const uint32_t kKeepName = 0x80000000u;  // size word: the target keeps the source name
const uint32_t kFsDelta = 0x80u;         // flags2 of a file-system delta

inline void put_u16_le(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void put_u32_le(uint8_t* p, uint32_t v) {
    put_u16_le(p, v & 0xFFFF);
    put_u16_le(p + 2, v >> 16);
}
// CRC-32 (the zlib polynomial), bit by bit: the deltas here are small.
inline uint32_t crc(const Bytes& b) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t x : b) {
        c ^= x;
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline void u16le(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void u32le(Bytes& b, uint32_t v) {
    u16le(b, v & 0xFFFF);
    u16le(b, v >> 16);
}

// Packs through files in a directory named after the process id, so test processes running at once
// do not overwrite each other's. EXPECT_EQ must already be defined where this header is included;
// a failed run is reported but does not stop the caller.
inline Bytes lzma_alone(const Bytes& plain) {
    // The same bytes pack the same way: the tables of cases build many deltas alike.
    static std::map<Bytes, Bytes> packed;
    auto hit = packed.find(plain);
    if (hit != packed.end()) return hit->second;
    auto dir = fs::temp_directory_path() / ("qwfs." + std::to_string(getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the input is flushed before
    // Python opens it.
    std::ofstream(dir / "in", std::ios::binary)
        .write((const char*)plain.data(), (std::streamsize)plain.size());
    // Python writes an unknown size into the LZMA-alone header, so bytes 5 to 12 are replaced by
    // the real length: 300 bytes of input give 2C 01 and six zeros.
    std::string cmd =
        "python3 -c \"import lzma,struct,sys\nd=open(sys.argv[1]+'/in','rb').read()\n"
        "c=bytearray(lzma.compress(d,format=lzma.FORMAT_ALONE))\nc[5:13]=struct.pack('<Q',len(d))\n"
        "open(sys.argv[1]+'/out','wb').write(c)\" " +
        dir.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(dir / "out", std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    // An empty result is not kept, so the next call with the same bytes tries again.
    if (!out.empty()) packed[plain] = out;
    return out;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Only the size and CRC of content enter the delta, never its bytes.
struct Moved {
    std::string target, source;  // source empty: keeps its name
    Bytes content;
    uint32_t flags = 0;
    Bytes attr;
};
// Used for new files, folders and links alike; build() reads flags for new files only.
struct Item {
    std::string name;
    Bytes content;          // new files
    std::string reference;  // links
    uint32_t flags = 0;
    Bytes attr;
    bool wideName = false;
};

// A link the delta creates, and a new file with its text.
inline Item link(const std::string& name, const std::string& reference) {
    Item l;
    l.name = name;
    l.reference = reference;
    return l;
}
inline Item new_file(const std::string& name, const std::string& content) {
    Item n;
    n.name = name;
    n.content = text(content);
    return n;
}

struct FsDelta {
    std::vector<Moved> moved;
    std::vector<Item> news, folders, links;
    std::vector<std::string> removeLinks, deleteFiles, deleteFolders;

    // The wide form is a zero byte, a one-byte character count and 16-bit units without a
    // terminator, so "ab" gives 00 02 61 00 62 00. The count limits such a name to 255 characters.
    static void str(Bytes& b, const std::string& s, bool wide = false) {
        if (!wide) {
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
            return;
        }
        b.push_back(0);
        b.push_back((uint8_t)s.size());
        for (char c : s) u16le(b, (uint8_t)c);
    }
    Bytes build() const {
        Bytes strs;
        for (auto& m : moved) {
            str(strs, m.target);
            if (!m.source.empty()) str(strs, m.source);
        }
        for (auto* list : {&news, &folders, &links})
            for (auto& it : *list) {
                str(strs, it.name, it.wideName);
                if (list == &links) str(strs, it.reference);
            }
        for (auto* list : {&removeLinks, &deleteFiles, &deleteFolders})
            for (auto& s : *list) str(strs, s);
        uint32_t M = (uint32_t)moved.size(), N = (uint32_t)news.size(), C = (uint32_t)folders.size(),
                 L = (uint32_t)links.size();
        // Two words per moved file (size, attribute offset), three per new file (those and the
        // packed size), one per folder or link. One moved file, two new files and a link take 4 *
        // (2 + 6 + 1) = 36 bytes. This must match the words written below, or every attribute
        // offset shifts.
        uint32_t tableBytes = 4 * (2 * M + 3 * N + C + L);
        // Attribute blocks follow the tables.
        Bytes attrs;
        uint32_t attrBase = (uint32_t)strs.size() + tableBytes;
        // Returns the block's offset from the start of the unpacked metadata, or 0 for no
        // attributes. With 20 bytes of strings and 36 of tables, a 3-byte attribute lands at 56
        // and the next at 60, after its length byte.
        auto place = [&](const Bytes& a) -> uint32_t {
            if (a.empty()) return 0;
            uint32_t at = attrBase + (uint32_t)attrs.size();
            attrs.push_back((uint8_t)a.size());
            attrs.insert(attrs.end(), a.begin(), a.end());
            return at;
        };
        Bytes meta = strs;
        for (auto& m : moved)
            u32le(meta, (uint32_t)m.content.size() | (m.source.empty() ? kKeepName : 0) | m.flags);
        for (auto& n : news) u32le(meta, (uint32_t)n.content.size() | n.flags);
        for (auto& m : moved) u32le(meta, place(m.attr));
        for (auto* list : {&news, &folders, &links})
            for (auto& it : *list) u32le(meta, place(it.attr));
        std::vector<Bytes> streams;
        // An empty file gets no stream but keeps its zero entry, so the size table stays in step
        // with the new files.
        for (auto& n : news) streams.push_back(n.content.empty() ? Bytes{} : lzma_alone(n.content));
        for (auto& s : streams) u32le(meta, (uint32_t)s.size());
        meta.insert(meta.end(), attrs.begin(), attrs.end());
        Bytes packed = lzma_alone(meta);

        Bytes d(56, 0);
        put_u32_le(&d[8], 70150);
        put_u32_le(&d[12], 70150);
        put_u32_le(&d[20], kFsDelta);
        put_u32_le(&d[28], 0x1000);
        put_u32_le(&d[32], (uint32_t)strs.size());
        put_u32_le(&d[36], (uint32_t)packed.size());
        const uint32_t counts[8] = {M,
                                    0,
                                    N,
                                    (uint32_t)deleteFiles.size(),
                                    (uint32_t)deleteFolders.size(),
                                    C,
                                    (uint32_t)removeLinks.size(),
                                    L};
        // Eight 16-bit counts from offset 40 end exactly at the 56-byte header's end.
        for (int i = 0; i < 8; i++) put_u16_le(&d[40 + 2 * i], counts[i]);
        // The signatures cover the unpacked contents, moved files first, and put the packed
        // metadata at 56 + 4 * (M + N).
        for (auto& m : moved) u32le(d, crc(m.content));
        for (auto& n : news) u32le(d, crc(n.content));
        d.insert(d.end(), packed.begin(), packed.end());
        for (auto& s : streams) d.insert(d.end(), s.begin(), s.end());
        // The total size goes in before the CRC, which covers everything from byte 4 on.
        put_u32_le(&d[4], (uint32_t)d.size());
        put_u32_le(&d[0], crc(Bytes(d.begin() + 4, d.end())));
        return d;
    }
};

}  // namespace fsdelta

#endif
