/*
 * Decodes a streamed XEV file into per-satellite tables and hands them to the manager at
 * destruction, if the file proves complete. FeedData digests each chunk, copies it into m_buffer
 * and runs Parse, which takes off the header and whole records and leaves a partial one for the
 * next chunk. ParseRecord picks the decoder that fills the slot tables; the list decoders rely on
 * the constellation and packing members it sets just before. A parse failure is final: later bytes
 * are consumed without being decoded. IsComplete closes the digest, so it must come after the last
 * FeedData; the destructor calls it before ApplyFile.
 */
#include "zrpe_xeoreader.h"

#include <string.h>

#include "zrpe_asstmgr.h"
#include "zrutl_log.h"

namespace {

const u32 kLogCode = 6;

// Width x 2 + signed flag: 36 orbit, 12 almanac, 15 GEO and 5 auxiliary fields.
const u8 kFieldWidths[68] = {
    // orbit
    6 * 2, 1 * 2, 2 * 2, 2 * 2, 4 * 2, 6 * 2, 10 * 2, 1 * 2, 23 * 2, 24 * 2, 24 * 2, 16 * 2, 8 * 2 + 1,
    16 * 2, 8 * 2 + 1, 16 * 2 + 1, 22 * 2 + 1, 16 * 2 + 1, 16 * 2 + 1, 32 * 2 + 1, 16 * 2 + 1, 32 * 2,
    16 * 2 + 1, 32 * 2, 16 * 2, 1 * 2, 5 * 2, 16 * 2 + 1, 32 * 2 + 1, 16 * 2 + 1, 32 * 2 + 1, 16 * 2 + 1,
    32 * 2 + 1, 24 * 2 + 1, 14 * 2 + 1, 10 * 2,
    // almanac
    6 * 2, 16 * 2, 8 * 2, 16 * 2 + 1, 16 * 2 + 1, 8 * 2, 24 * 2, 24 * 2 + 1, 24 * 2 + 1, 24 * 2 + 1,
    11 * 2 + 1, 11 * 2 + 1,
    // GEO
    6 * 2, 10 * 2, 16 * 2, 4 * 2, 30 * 2 + 1, 30 * 2 + 1, 25 * 2 + 1, 17 * 2 + 1, 17 * 2 + 1, 18 * 2 + 1,
    10 * 2 + 1, 10 * 2 + 1, 10 * 2 + 1, 12 * 2 + 1, 8 * 2 + 1,
    // auxiliary
    7 * 2, 12 * 2 + 1, 20 * 2 + 1, 20 * 2 + 1, 20 * 2 + 1};
const u32 kOrbitAt = 0, kAlmAt = 36, kGeoAt = 48, kAuxAt = 63;

u32 BitsLeft(const ZrPeBitReader& br, const u8* end) {
    // Past end the difference would be negative and turn into a huge u32, so it counts as no bits
    // left.
    if (br.NextWord() > end) return 0;
    return (u32)(end - br.NextWord()) * 8 + br.BitsLeft();
}

// The shift drops the signed flag. A record comes to 563 bits for an orbit, 188 for an almanac,
// 223 for a GEO and 79 for an auxiliary entry.
u32 SectionBits(u32 at, u32 n) {
    u32 bits = 0;
    for (u32 i = 0; i < n; i++) bits += kFieldWidths[at + i] >> 1;
    return bits;
}

u32 ReadField(ZrPeBitReader& br, u32 index) {
    const u8 w = kFieldWidths[index];
    return (w & 1) ? (u32)br.ReadSignedBits(w >> 1) : br.ReadBits(w >> 1);
}

u32 DescBits(const ZrPeXeoFieldDesc* d, u32 n) {
    u32 bits = 0;
    for (u32 i = 0; i < n; i++)
        if (d[i] & 1) bits += (d[i] >> 3) & 63;
    return bits;
}

// A count of c + 1 records, then the word skip; false when the body has no count.
bool ReadCount(ZrPeBitReader& br, const u8* end, u32* records) {
    if (BitsLeft(br, end) < 5) return false;
    *records = br.ReadBits(5) + 1;
    br.SkipToNextWord();
    return true;
}

u32 Be32(const u8* b) {
    return (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3];
}

// Satellite index 0 is valid, so zeroes alone cannot mark an empty slot; 255 does.
void EmptyOrbit(ZrAsstEph* e) {
    memset(e, 0, sizeof *e);
    e->svIndex = 255;
}

void EmptyAlm(ZrAsstAlm* a) {
    memset(a, 0, sizeof *a);
    a->satellite = 255;
}

// The orbit record's words in field order.
void OrbitToWords(const ZrAsstEph& e, u32 w[ZrPeXeoReader::kOrbitFields]) {
    // The memcpy needs a struct of 35 words without padding. The 36th field of the record has no
    // member: its word is set to 0 here, and WordsToOrbit leaves it out.
    static_assert(sizeof(ZrAsstEph) == 35 * sizeof(u32), "one word per orbit field");
    memcpy(w, &e, sizeof e);
    w[35] = 0;
}

void WordsToOrbit(const u32 w[ZrPeXeoReader::kOrbitFields], ZrAsstEph* e) {
    memcpy(e, w, sizeof *e);
}

void GeoToWords(const ZrPeSbasGeoNav& g, s32 w[ZrPeXeoReader::kGeoFields]) {
    const s32 v[ZrPeXeoReader::kGeoFields] = {g.svId, g.week, (s32)g.t0, g.ura,   g.x,
                                              g.y,    g.z,    g.xRate,   g.yRate, g.zRate,
                                              g.xAcc, g.yAcc, g.zAcc,    g.aGf0,  g.aGf1};
    memcpy(w, v, sizeof v);
}

void WordsToGeo(const s32 w[ZrPeXeoReader::kGeoFields], ZrPeSbasGeoNav* g) {
    g->svId = (u8)w[0];
    g->week = (u16)w[1];
    g->t0 = (u32)w[2];
    g->ura = (u8)w[3];
    g->x = w[4];
    g->y = w[5];
    g->z = w[6];
    g->xRate = w[7];
    g->yRate = w[8];
    g->zRate = w[9];
    g->xAcc = w[10];
    g->yAcc = w[11];
    g->zAcc = w[12];
    g->aGf0 = w[13];
    g->aGf1 = w[14];
}

}  // namespace

// Marks each slot empty before the first byte arrives, because the delta decoders use that mark to
// tell whether there is a base to add to. xeo is kept as a pointer and used in the destructor, so
// it must outlive the reader.
ZrPeXeoReader::ZrPeXeoReader(ZrPeXeoMgr* xeo, u32 now, ZrPeClkCalibrateMgr* clkCal)
    : m_state(0),
      m_capacity(kCapacity),
      m_fill(0),
      m_total(0),
      m_constellation(0),
      m_orbitPacking(0),
      m_geoPacking(0),
      m_now(now),
      m_age1(0xFFFFFFFF),
      m_age2(0xFFFFFFFF),
      m_geoCount(0),
      m_utcPresent(0),
      m_utc(),
      m_glnTimePresent(0),
      m_glnTime(),
      m_success(1),
      m_pXeo(xeo),
      m_pClkCal(clkCal),
      m_fileLength(0),
      m_hashed(0),
      m_digestDone(0),
      m_digestOk(0) {
    memset(m_buffer, 0, sizeof m_buffer);
    memset(m_refDigest, 0, sizeof m_refDigest);
    for (auto& e : m_gps) EmptyOrbit(&e);
    for (auto& e : m_gln) EmptyOrbit(&e);
    for (auto& a : m_alm) EmptyAlm(&a);
    memset(m_geo, 0, sizeof m_geo);
    memset(m_aux, 0, sizeof m_aux);
    memset(m_geoList, 0, sizeof m_geoList);
    memset(m_orbitDesc, 0, sizeof m_orbitDesc);
    memset(m_geoDesc, 0, sizeof m_geoDesc);
    zrutl_md5_init(&m_md5);
    if (!xeo) {
        if (zrutl_log_enabled(kLogCode)) zrutl_log->Printf(kLogCode, "XEV error in initialization\n");
        m_state = kStateNoMgr;
    }
}

ZrPeXeoReader::~ZrPeXeoReader() {
    if (m_state == kStateNoMgr) return;
    if (IsComplete()) {
        m_pXeo->ApplyFile(*this);
        return;
    }
    if (zrutl_log_enabled(kLogCode))
        zrutl_log->Printf(kLogCode, m_total ? "XEV ignored (integrity)\n" : "XEV not read (no data)\n");
}

void ZrPeXeoReader::FeedData(const u8* data, u32 length) {
    ZR_ASSERT(data != nullptr);
    if (!data || m_state == kStateNoMgr) return;
    // The header is not part of the digest, however the chunks fall.
    if (m_hashed + length > (u32)kHeader) {
        // With 20 bytes seen and a chunk of 30, skip is 8 and 22 bytes are digested; once 28 have
        // been seen it is 0.
        u32 skip = m_hashed < (u32)kHeader ? (u32)kHeader - m_hashed : 0;
        zrutl_md5_update(&m_md5, data + skip, length - skip);
    }
    m_hashed += length;
    while (length) {
        u32 n = length < m_capacity - m_fill ? length : m_capacity - m_fill;
        // Parse refuses a record longer than the buffer, so a full buffer yields space on each
        // pass; this test keeps the loop from spinning if it did not.
        if (n == 0) break;
        memcpy(m_buffer + m_fill, data, n);
        m_fill += n;
        data += n;
        length -= n;
        m_total += n;
        u32 used = Parse();
        memmove(m_buffer, m_buffer + used, m_fill - used);
        m_fill -= used;
    }
}

void ZrPeXeoReader::Fail(u32 code) {
    // Logged before the state changes, so the line shows the state in which the error came up: a
    // bad body length prints code 1.3.
    ReportError(code);
    m_state = kParseFailed;
}

// Returns how many bytes at the front of the buffer are done with. Nothing is remembered about a
// partial record: it stays in the buffer, and its four-byte head is checked again on the next
// call.
u32 ZrPeXeoReader::Parse() {
    u32 at = 0;
    for (;;) {
        const u32 left = m_fill - at;
        // Reports the whole buffer as used, so the rest of a failed file drains through FeedData
        // without being decoded.
        if (m_state == kParseFailed) return m_fill;
        if (m_state == kParseHeader) {
            if (left < (u32)kHeader) return at;
            m_fileLength = Be32(m_buffer);
            m_age1 = Be32(m_buffer + 4);
            m_age2 = Be32(m_buffer + 8);
            memcpy(m_refDigest, m_buffer + 12, 16);
            at += kHeader;
            m_state = kParseRecords;
            if (m_fileLength < (u32)kHeader) Fail(1);
            continue;
        }
        // Must come before the length test: at the exact end of a good file the offset equals
        // m_fileLength with nothing left, which is no error.
        if (left == 0) return at;
        // Everything the header announced is read: more is a longer file than it says.
        if (m_total - left >= m_fileLength) {
            Fail(2);
            continue;
        }
        if (left < 4) return at;
        const u8* r = m_buffer + at;
        const u32 bodyLength = (u32(r[2]) << 8) | r[3];
        // The largest body, 2312, plus the 4-byte head makes 2316, exactly the buffer, so a whole
        // record can be held at once.
        if (bodyLength % 4 || bodyLength > (u32)kCapacity - 4) {
            Fail(3);
            continue;
        }
        // Needs just the head, so a record that runs past the announced end fails without waiting
        // for its body. At offset 28, a 76-byte body calls for a file length of at least 108.
        if (m_total - left + 4 + bodyLength > m_fileLength) {
            Fail(2);
            continue;
        }
        if (left < 4 + bodyLength) return at;
        if (!ParseRecord(r[0], r[1], r + 4, bodyLength)) {
            Fail(4);
            continue;
        }
        at += 4 + bodyLength;
    }
}

// Returns false for an unknown type as well as for a bad body. Slots written before the failure
// stay changed; the error then makes IsComplete refuse the file.
bool ZrPeXeoReader::ParseRecord(u8 type, u8 flags, const u8* body, u32 length) {
    ZrPeBitReader br(body, 0);
    const u8* end = body + length;
    m_constellation = flags & 0xF;
    const u32 packing = (flags & 0x10) ? 2 : 0;
    switch (type) {
        case ZRPE_XEV_ORBITS:
            m_orbitPacking = packing;
            return DecodeOrbitList(br, end);
        case ZRPE_XEV_ALMANACS: {
            u32 n;
            if (!ReadCount(br, end, &n)) return false;
            const u32 need = SectionBits(kAlmAt, 12);
            bool ok = true;
            for (u32 i = 0; i < n; i++) {
                if (BitsLeft(br, end) < need) return false;
                ZrAsstAlm a;
                DecodeAlmanac(br, &a);
                br.SkipToNextWord();
                if (a.satellite < kGpsSlots)
                    m_alm[a.satellite] = a;
                else
                    ok = false;
            }
            return ok;
        }
        case ZRPE_XEV_GEOS:
            m_geoPacking = packing;
            return DecodeGeoList(br, end);
        case ZRPE_XEV_AUX:
            return DecodeAuxList(br, end);
        case ZRPE_XEV_ORBIT_DELTAS:
            if (!ReadDeltaDescriptors(br, end, m_orbitDesc, kOrbitFields)) return false;
            br.SkipToNextWord();
            return DecodeOrbitDeltaList(br, end);
        case ZRPE_XEV_GEO_DELTAS:
            if (!ReadDeltaDescriptors(br, end, m_geoDesc, kGeoFields)) return false;
            // The 15 descriptors take 120 bits, so 8 bits of their fourth word are left to drop
            // before the list.
            br.SkipToNextWord();
            return DecodeGeoDeltaList(br, end);
        case ZRPE_XEV_UTC: {
            if (length != 16) return false;
            m_utc.a1 = (s32)Be32(body);
            m_utc.a0 = (s32)Be32(body + 4);
            m_utc.tot = body[8];
            m_utc.wnt = body[9];
            m_utc.dtls = (s8)body[10];
            m_utc.wnlsf = body[11];
            m_utc.dn = body[12];
            m_utc.dtlsf = (s8)body[13];
            m_utcPresent = 1;
            return true;
        }
        case ZRPE_XEV_GLN_TIME:
            if (length != 12) return false;
            m_glnTime.n4 = body[0];
            m_glnTime.kp = (s8)body[1];
            m_glnTime.na = (u16)(body[2] << 8 | body[3]);
            m_glnTime.tauC = (s32)Be32(body + 4);
            m_glnTime.tauGps = (s32)Be32(body + 8);
            m_glnTimePresent = 1;
            return true;
        case ZRPE_XEV_GEO_LIST: {
            if (length < 4) return false;
            const u32 count = Be32(body);
            // Testing the count first keeps 4 + count * 4 from wrapping. Two entries need a length
            // of exactly 12.
            if (count > (u32)kGeoSlots || length != 4 + count * 4) return false;
            for (u32 i = 0; i < count; i++) m_geoList[i] = Be32(body + 4 + i * 4);
            m_geoCount = (u16)count;
            return true;
        }
    }
    return false;
}

void ZrPeXeoReader::DecodeOrbit(ZrPeBitReader& br, u32 fields[kOrbitFields]) {
    for (u32 i = 0; i < (u32)kOrbitFields; i++) fields[i] = ReadField(br, kOrbitAt + i);
}

bool ZrPeXeoReader::DecodeOrbitList(ZrPeBitReader& br, const u8* end) {
    u32 n;
    if (!ReadCount(br, end, &n)) return false;
    const u32 need = SectionBits(kOrbitAt, kOrbitFields);
    bool ok = true;
    for (u32 i = 0; i < n; i++) {
        if (BitsLeft(br, end) < need) return false;
        u32 w[kOrbitFields];
        DecodeOrbit(br, w);
        // 563 bits end 13 short of 18 words; those 13 are skipped unless the records are packed
        // back to back.
        if (m_orbitPacking != 2) br.SkipToNextWord();
        if (m_constellation == 0 || m_constellation == 2) {
            const u32 slots = m_constellation == 0 ? kGpsSlots : kGlnSlots;
            if (w[0] < slots)
                WordsToOrbit(w, m_constellation == 0 ? &m_gps[w[0]] : &m_gln[w[0]]);
            else
                ok = false;
        }
    }
    return ok;
}

void ZrPeXeoReader::DecodeAlmanac(ZrPeBitReader& br, ZrAsstAlm* out) {
    u32 v[12];
    for (u32 i = 0; i < 12; i++) v[i] = ReadField(br, kAlmAt + i);
    memset(out, 0, sizeof *out);
    out->satellite = (u8)v[0];
    out->e = (u16)v[1];
    out->toa = (u8)v[2];
    out->deltaI = (s16)v[3];
    out->omegaDot = (s16)v[4];
    out->week = (u16)v[5];
    out->sqrtA = v[6];
    out->omega0 = (s32)v[7];
    out->omega = (s32)v[8];
    out->m0 = (s32)v[9];
    out->af0 = (s16)v[10];
    out->af1 = (s16)v[11];
}

bool ZrPeXeoReader::DecodeGeoList(ZrPeBitReader& br, const u8* end) {
    u32 n;
    if (!ReadCount(br, end, &n)) return false;
    const u32 need = SectionBits(kGeoAt, kGeoFields);
    for (u32 i = 0; i < n; i++) {
        if (BitsLeft(br, end) < need) return false;
        s32 w[kGeoFields];
        for (u32 f = 0; f < (u32)kGeoFields; f++) w[f] = (s32)ReadField(br, kGeoAt + f);
        if (m_geoPacking != 2) br.SkipToNextWord();
        // Numbers 33 to 51 map to slots 0 to 18. Unlike a bad orbit slot, a bad number ends the
        // list at once; GEOs stored before it stay.
        if (w[0] < 33 || w[0] > 51) return false;
        WordsToGeo(w, &m_geo[w[0] - 33]);
    }
    return true;
}

bool ZrPeXeoReader::DecodeAuxList(ZrPeBitReader& br, const u8* end) {
    u32 n;
    if (!ReadCount(br, end, &n)) return false;
    const u32 need = SectionBits(kAuxAt, 5);
    bool ok = true;
    for (u32 i = 0; i < n; i++) {
        if (BitsLeft(br, end) < need) return false;
        u32 w[5];
        for (u32 f = 0; f < 5; f++) w[f] = ReadField(br, kAuxAt + f);
        br.SkipToNextWord();
        // Tested before the number, so a list for another constellation passes whatever numbers it
        // holds.
        if (m_constellation != 0) continue;
        if (w[0] < 1 || w[0] > 32) {
            ok = false;
            continue;
        }
        ZrPeXeoAux& a = m_aux[w[0] - 1];
        a.svNumber = (u8)w[0];
        for (u32 f = 0; f < 4; f++) a.value[f] = (s32)w[f + 1];
    }
    return ok;
}

bool ZrPeXeoReader::ReadDeltaDescriptors(ZrPeBitReader& br, const u8* end, ZrPeXeoFieldDesc* table, u32 n) {
    br.SkipToNextWord();
    if (BitsLeft(br, end) < n * 8) return false;
    for (u32 i = 0; i < n; i++) {
        const u32 present = br.ReadBits(1);
        const u32 delta = br.ReadBits(1);
        const u32 sign = br.ReadBits(1);
        // The width is sent less one, so 5 bits reach 32; for an absent field they are read and
        // dropped to stay in step. A signed 12-bit delta arrives as bits 1, 1, 1, 01011 and is
        // kept as 1 + 2 + 4 + 96 = 103.
        const u32 width = present ? (br.ReadBits(5) + 1) & 63 : (br.ReadBits(5), 0u);
        table[i] = present | (delta << 1) | (sign << 2) | (width << 3);
    }
    return true;
}

s32 ZrPeXeoReader::DecodeDeltaField(ZrPeBitReader& br, ZrPeXeoFieldDesc d) {
    if (!(d & 1)) return 0;
    const int width = (int)((d >> 3) & 63);
    if (width == 0) return 0;
    return (d & 4) ? br.ReadSignedBits(width) : (s32)br.ReadBits(width);
}

// Applies deltas to what earlier records of the file put in the slots, so record order matters.
// Slots the list does not update are emptied, but a wrong constellation or a missing count returns
// before that and leaves them alone.
bool ZrPeXeoReader::DecodeOrbitDeltaList(ZrPeBitReader& br, const u8* end) {
    const bool gps = m_constellation == 0;
    if (!gps && m_constellation != 2) return false;
    ZrAsstEph* slots = gps ? m_gps : m_gln;
    const u32 count = gps ? kGpsSlots : kGlnSlots;
    bool updated[kGpsSlots] = {};
    bool ok = true;
    u32 n;
    if (!ReadCount(br, end, &n)) return false;
    const u32 need = DescBits(m_orbitDesc, kOrbitFields);
    for (u32 i = 0; i < n; i++) {
        if (BitsLeft(br, end) < need) {
            ok = false;
            break;
        }
        s32 d[kOrbitFields];
        for (u32 f = 0; f < (u32)kOrbitFields; f++) d[f] = DecodeDeltaField(br, m_orbitDesc[f]);
        const u32 slot = (u32)d[0];
        if (slot >= count) {
            ok = false;
            continue;
        }
        // No base to add to: the record is passed over without failing the list, its bits being
        // read already.
        if (slots[slot].svIndex == 255) continue;
        u32 w[kOrbitFields];
        OrbitToWords(slots[slot], w);
        // Stops before the last field, which has no member in ZrAsstEph.
        for (u32 f = 0; f < (u32)kOrbitFields - 1; f++) {
            if (!(m_orbitDesc[f] & 1)) continue;
            // Unsigned addition wraps, so a negative delta subtracts: 1000 plus (u32)-100 gives
            // 900.
            w[f] = (m_orbitDesc[f] & 2) ? w[f] + (u32)d[f] : (u32)d[f];
        }
        // Had descriptor 0 its delta bit set, the loop above would have turned slot 5 into 10.
        w[0] = slot;  // the slot the record was found by
        WordsToOrbit(w, &slots[slot]);
        updated[slot] = true;
    }
    for (u32 s = 0; s < count; s++)
        if (!updated[s]) EmptyOrbit(&slots[s]);
    return ok;
}

// Differs from the orbit deltas in two ways: a missing count also empties the slots, and a bad
// number ends the list, so records after it are not applied and their slots are emptied.
bool ZrPeXeoReader::DecodeGeoDeltaList(ZrPeBitReader& br, const u8* end) {
    bool updated[kGeoSlots] = {};
    bool ok = true;
    u32 n;
    if (!ReadCount(br, end, &n)) ok = false;
    const u32 need = DescBits(m_geoDesc, kGeoFields);
    // ok is tested first, since n has no value when ReadCount failed.
    for (u32 i = 0; ok && i < n; i++) {
        if (BitsLeft(br, end) < need) {
            ok = false;
            break;
        }
        s32 d[kGeoFields];
        for (u32 f = 0; f < (u32)kGeoFields; f++) d[f] = DecodeDeltaField(br, m_geoDesc[f]);
        if (d[0] < 33 || d[0] > 51) {
            ok = false;
            break;
        }
        ZrPeSbasGeoNav& g = m_geo[d[0] - 33];
        if (g.svId == 0) continue;
        s32 w[kGeoFields];
        GeoToWords(g, w);
        for (u32 f = 0; f < (u32)kGeoFields; f++) {
            if (!(m_geoDesc[f] & 1)) continue;
            w[f] = (m_geoDesc[f] & 2) ? (s32)((u32)w[f] + (u32)d[f]) : d[f];
        }
        w[0] = d[0];
        WordsToGeo(w, &g);
        updated[d[0] - 33] = true;
    }
    for (u32 s = 0; s < (u32)kGeoSlots; s++)
        if (!updated[s]) memset(&m_geo[s], 0, sizeof m_geo[s]);
    return ok;
}

void ZrPeXeoReader::ReportError(u32 code) {
    if (zrutl_log_enabled(kLogCode))
        zrutl_log->Printf(kLogCode, "XEV error code %d.%d\n", (int)m_state, (int)code);
    m_success = 0;
}

// May be called again, as the destructor does after a caller's own call: the digest is finished
// the first time and the result of the comparison kept.
bool ZrPeXeoReader::IsComplete() {
    if (!m_digestDone) {
        zrutl_md5_finish(&m_md5, nullptr, 0);
        m_digestDone = 1;
        m_digestOk = memcmp(m_md5.digest, m_refDigest, 16) == 0;
    }
    // m_fill catches a file cut inside a record, m_total one that ends between records but short
    // of its announced length.
    return m_digestOk && m_success && m_state == kParseRecords && m_fill == 0 && m_total == m_fileLength;
}
