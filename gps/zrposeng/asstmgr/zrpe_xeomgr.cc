/*
 * Takes a fully read orbit file apart and hands each record to the store that owns it, while
 * keeping the file's identity, bad-satellite sets, times and auxiliary values for the next start.
 * ApplyFile drives this: it sets the identity, then walks the reader's slots and calls the Apply
 * methods, which skip any store whose link is null. SetLinks and SetMoreLinks must therefore run
 * before a file is applied. The identity flag m_bFileIdValid ties the rest together: it decides
 * whether the bad sets are written out and whether a stored record may still be read in.
 */
#include "asstmgr/zrpe_xeomgr.h"

#include <stdio.h>
#include <string.h>

#include "asstmgr/zrpe_almmgr.h"
#include "asstmgr/zrpe_clkcalmgr.h"
#include "asstmgr/zrpe_ephmgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "asstmgr/zrpe_waasmgr.h"
#include "timemgr/zrpe_glntimemgr.h"
#include "zrutl_log.h"

static void zrpe_xeomgr_hook(void) {}

// The auxiliary slots start zeroed, and svNumber 0 is what marks a slot as empty. m_aBad is not in
// the initializer list, so the ResetBadSets call in the body is what empties it.
ZrPeXeoMgr::ZrPeXeoMgr()
    : m_uFileValue(0xFFFFFFFF),
      m_auTimeA(),
      m_auTimeB(),
      m_aFileId(),
      m_bFileIdValid(0),
      m_aAux(),
      m_pAlm(nullptr),
      m_pGpsEph(nullptr),
      m_pQzssEph(nullptr),
      m_pGlnEph(nullptr),
      m_pWaas(nullptr),
      m_pUtc(nullptr),
      m_pGlnTime(nullptr),
      m_pClkCal(nullptr) {
    CheckPatch(zrpe_xeomgr_hook);
    ResetBadSets();
}

void ZrPeXeoMgr::SetLinks(ZrPeAlmMgr* alm, ZrPeEphStore* gpsEph, ZrPeEphStore* qzssEph,
                          ZrPeClkCalibrateMgr* clkCal) {
    m_pAlm = alm;
    m_pGpsEph = gpsEph;
    m_pQzssEph = qzssEph;
    m_pClkCal = clkCal;
}

void ZrPeXeoMgr::SetMoreLinks(ZrPeEphStore* glnEph, ZrPeWaasMgr* waas, ZrPeUtcMgr* utc,
                              ZrPeGlnTimeMgr* glnTime) {
    m_pGlnEph = glnEph;
    m_pWaas = waas;
    m_pUtc = utc;
    m_pGlnTime = glnTime;
}

// The identity bytes stay in m_aFileId, but with the flag at 0 GetFileId returns 0, SerializeBad
// does nothing and ReadBadRecord accepts a record again. Times and auxiliary records are not
// touched.
void ZrPeXeoMgr::ResetBadSets() {
    for (auto& s : m_aBad) s.Clear();
    m_bFileIdValid = 0;
}

u32 ZrPeXeoMgr::GetFileId(u8* out, u32 capacity) const {
    if (!m_bFileIdValid || capacity < 1 || !out) return 0;
    // A short buffer gets a prefix of the identity: capacity 4 copies 4 bytes and returns 4.
    const u32 n = capacity < 16 ? capacity : 16;
    memcpy(out, m_aFileId, n);
    return n;
}

void ZrPeXeoMgr::SetFileId(const u8 id[16]) {
    // The flag is tested first because m_aFileId can hold leftover bytes after ResetBadSets, and a
    // match with those must not count as the same file.
    if (m_bFileIdValid && memcmp(m_aFileId, id, 16) == 0) return;
    for (auto& s : m_aBad) s.Clear();
    memcpy(m_aFileId, id, 16);
    m_bFileIdValid = 1;
}

// Slots exist for constellation 0 only, with number n at index n - 1, so 32 is the last. The
// pointer leads into m_aAux itself, so writing through it changes the manager.
ZrPeXeoAux* ZrPeXeoMgr::FindAux(int constellation, int number) {
    if (constellation != 0 || number < 1 || number > 32) return nullptr;
    return &m_aAux[number - 1];
}

void ZrPeXeoMgr::ApplyAux(int constellation, const ZrPeXeoAux* record) {
    if (!record || record->svNumber == 0) return;
    ZrPeXeoAux* a = FindAux(constellation, record->svNumber);
    if (a) *a = *record;
}

// Constellation 1 has no store here and is dropped like any unknown value.
void ZrPeXeoMgr::ApplyOrbit(int constellation, const ZrAsstEph* orbit) {
    ZrPeEphStore* eph = constellation == 0   ? m_pGpsEph
                        : constellation == 3 ? m_pQzssEph
                        : constellation == 2 ? m_pGlnEph
                                             : nullptr;
    if (eph && orbit) eph->SetAsstEph(orbit, 2);
}

void ZrPeXeoMgr::ApplyAlmanac(const ZrAsstAlm* record) {
    if (m_pAlm && record) m_pAlm->SetAsstAlmanac(*record);
}

void ZrPeXeoMgr::ApplyGeo(const ZrPeSbasGeoNav* record) {
    // Records the reader kept are for SV ids 33-51 only.
    if (m_pWaas && record && record->svId >= 33 && record->svId <= 51) m_pWaas->SetGeoEphem(*record, 3);
}

void ZrPeXeoMgr::ApplyGeoList(const u32* entries, u32 count) {
    // A list that is too long is refused whole, not cut short; this also keeps the loop inside the
    // fixed array below.
    if (entries == nullptr || count == 0 || count > (u32)ZrPeWaasMgr::kSats || m_pWaas == nullptr) return;
    ZrPeGeoListEntry list[ZrPeWaasMgr::kSats];
    for (u32 i = 0; i < count; i++) {
        list[i].prn = (u8)(entries[i] & 0xFFu);
        // The upper half is a signed count of tenths of a degree, so the word must be made signed
        // before the shift. An upper half of 0xFF65 gives -155 and then -15.5; an unsigned shift
        // would give 65381.
        list[i].lon = (f32)((s32)entries[i] >> 16) / 10.0f;
        list[i].unusable = 0;
    }
    m_pWaas->SetGeoList(list, count, 1);
}

void ZrPeXeoMgr::ApplyUtc(const ZrAsstUtc* record) {
    if (m_pUtc && record) m_pUtc->SetAsstUtc(record);
}

void ZrPeXeoMgr::ApplyGlnTime(const ZrPeXeoGlnTime* r) {
    if (m_pGlnTime && r) m_pGlnTime->SetUtcModel(r->n4, r->na, r->tauC, r->tauGps, r->kp);
}

void ZrPeXeoMgr::ApplyFile(ZrPeXeoReader& r) {
    // Logs the sets while they still belong to the previous file, since SetFileId empties them if
    // the identity differs.
    SerializeBad(nullptr);
    SetFileId(r.m_md5.digest);
    // The limit is inclusive: an m_age2 of 4838399 still delivers UTC, 4838400 does not.
    if (r.m_utcPresent && r.m_age2 <= 4838399u) ApplyUtc(&r.m_utc);
    // Either age is enough: with m_age1 at 10800 the almanacs are taken whatever m_age2 is.
    const bool almanacs = r.m_age1 <= 10800 || r.m_age2 <= 15724799;
    for (u32 i = 0; i < (u32)ZrPeXeoReader::kGpsSlots; i++) {
        ZrAsstEph& orbit = r.m_gps[i];
        // Unused slots are marked by 255 for orbits and almanacs, but by 0 for auxiliary and GEO
        // records.
        if (orbit.svIndex != 255) {
            // Calibration comes before ApplyOrbit so that the store receives the orbit as
            // calibration left it. ApplyFile sets no times itself; while m_auTimeA[0] is 0 the
            // last argument equals m_now.
            if (m_pClkCal) m_pClkCal->ApplyCalibrationParameters(0, &orbit, r.m_now, r.m_now - m_auTimeA[0]);
            ApplyOrbit(0, &orbit);
        }
        if (almanacs && r.m_alm[i].satellite != 255) ApplyAlmanac(&r.m_alm[i]);
        if (r.m_aux[i].svNumber != 0) ApplyAux(0, &r.m_aux[i]);
    }
    u32 glonass = 0;
    for (u32 i = 0; i < (u32)ZrPeXeoReader::kGlnSlots; i++) {
        if (r.m_gln[i].svIndex == 255) continue;
        ApplyOrbit(2, &r.m_gln[i]);
        glonass++;
    }
    // GLONASS time is passed on only if the same file had at least one GLONASS orbit.
    if (r.m_glnTimePresent && glonass > 0) ApplyGlnTime(&r.m_glnTime);
    if (r.m_geoCount != 0) ApplyGeoList(r.m_geoList, r.m_geoCount);
    for (u32 i = 0; i < (u32)ZrPeXeoReader::kGeoSlots; i++)
        if (r.m_geo[i].svId != 0) ApplyGeo(&r.m_geo[i]);
}

// The number is used directly as the bit index, 0 to 95, so number 5 is bit 0x20. Numbers outside
// the range are ignored here and read as not bad in IsSatBad.
void ZrPeXeoMgr::MarkSatBad(int constellation, int number) {
    if (constellation >= 0 && constellation < 4 && number >= 0 && number < 96)
        m_aBad[constellation].Insert(number);
}

bool ZrPeXeoMgr::IsSatBad(int constellation, int number) const {
    return constellation >= 0 && constellation < 4 && number >= 0 && number < 96 &&
           m_aBad[constellation].IsMember(number);
}

void ZrPeXeoMgr::ClearSatBad(int constellation, int number) {
    if (constellation >= 0 && constellation < 4 && number >= 0 && number < 96)
        m_aBad[constellation].Remove(number);
}

uint32_t ZrPeXeoMgr::GetTimeA(int constellation) const {
    return constellation >= 0 && constellation < 4 ? m_auTimeA[constellation] : 0;
}

uint32_t ZrPeXeoMgr::GetTimeB(int constellation) const {
    return constellation >= 0 && constellation < 4 ? m_auTimeB[constellation] : 0;
}

void ZrPeXeoMgr::SetValidity(int constellation, uint32_t a, uint32_t b) {
    if (constellation < 0 || constellation >= 4) return;
    m_auTimeA[constellation] = a;
    m_auTimeB[constellation] = b;
}

namespace {

u32 Left(const ZrUtlSlogCodec* c) {
    // A cursor past the end counts as nothing left; the plain subtraction would wrap to a huge
    // size.
    return c->cursor <= c->length ? (u32)(c->length - c->cursor) : 0;
}

// A counted set as stored: byte count, then its words; false when it cannot be one of ours.
bool ReadCountedSet(ZrUtlSlogCodec* c, ZrUtlSet96* out) {
    if (Left(c) < 1) return false;
    const u32 n = zrutl_slog_read_u8(c);
    if (n % 4 != 0 || Left(c) < n) return false;
    out->Clear();
    // Three words fill the set. A longer one is accepted only if the extra words are zero, so n =
    // 16 passes with a zero fourth word, and n = 0 is an empty set.
    for (u32 i = 0; i < n / 4; i++) {
        const u32 w = zrutl_slog_read_u32(c);
        if (i < 3)
            out->SetWord(i, w);
        else if (w != 0)
            return false;
    }
    return true;
}

bool ReadWords(ZrUtlSlogCodec* c, ZrUtlSet96* out, u32 words) {
    if (Left(c) < 4 * words) return false;
    out->Clear();
    for (u32 i = 0; i < words; i++) out->SetWord(i, zrutl_slog_read_u32(c));
    return true;
}

}  // namespace

bool ZrPeXeoMgr::ReadBadRecord(ZrUtlSlogCodec* c, bool keepTimes) {
    ZR_ASSERT(c != nullptr);
    if (c->type != ZRPE_XEV_BAD_NV_TYPE || c->version > ZRPE_XEV_BAD_NV_VERSION) return false;
    // A valid identity means live data is already held, and an older stored record must not
    // replace it. Restoring therefore has to come before the first file is applied.
    if (m_bFileIdValid) return false;
    const u32 v = c->version;
    // Read into a copy: a damaged record changes nothing.
    ZrUtlSet96 sets[4];
    bool ok = true;
    // Versions 1 to 4 carry a set for constellation 0 only: two or three bare words, then a
    // counted set. From version 5 there is one counted set per constellation.
    if (v == 1)
        ok = ReadWords(c, &sets[0], 2);
    else if (v == 2)
        ok = ReadWords(c, &sets[0], 3);
    else if (v == 3 || v == 4)
        ok = ReadCountedSet(c, &sets[0]);
    else if (v >= 5)
        for (int i = 0; i < 4 && ok; i++) ok = ReadCountedSet(c, &sets[i]);
    u8 id[16];
    // 18 bytes are the 16-bit length plus the 16 identity bytes.
    if (ok && Left(c) >= 18) {
        const u16 n = zrutl_slog_read_u16(c);
        ok = n == 16;
        if (ok) zrutl_slog_read_bytes(c, id, 16);
    } else {
        ok = false;
    }
    // Starting from the current times means that a version without them, or with only a[0], leaves
    // the others as they were.
    u32 a[4] = {m_auTimeA[0], m_auTimeA[1], m_auTimeA[2], m_auTimeA[3]};
    u32 b[4] = {m_auTimeB[0], m_auTimeB[1], m_auTimeB[2], m_auTimeB[3]};
    if (ok && v >= 4 && v <= 5) {
        ok = Left(c) >= 4;
        if (ok) a[0] = zrutl_slog_read_u32(c);
    } else if (ok && v == 6) {
        ok = Left(c) >= 32;
        for (int i = 0; i < 4 && ok; i++) a[i] = zrutl_slog_read_u32(c);
        for (int i = 0; i < 4 && ok; i++) b[i] = zrutl_slog_read_u32(c);
    }
    // Leftover bytes also reject the record, since they show that the layout was not the one its
    // version promises.
    if (!ok || Left(c) != 0) return false;
    for (int i = 0; i < 4; i++) m_aBad[i] = sets[i];
    memcpy(m_aFileId, id, 16);
    // Even when the caller does not want the times, they have been read and length-checked above.
    if (keepTimes) {
        memcpy(m_auTimeA, a, sizeof a);
        memcpy(m_auTimeB, b, sizeof b);
    }
    m_bFileIdValid = 1;
    return true;
}

// The order of writes is the version 6 layout that ReadBadRecord expects: four sets, length and
// identity, four A times, four B times. Changing it needs a new version number.
void ZrPeXeoMgr::SerializeBad(ZrUtlNvSink* sink) {
    if (!m_bFileIdValid) return;
    if (zrutl_slog_is_enabled(sink)) {
        ZrUtlSlogCodec c;
        c.Init(ZRPE_XEV_BAD_NV_TYPE, ZRPE_XEV_BAD_NV_VERSION);
        for (int i = 0; i < 4; i++) zrutl_slog_write_set(&c, m_aBad[i]);
        zrutl_slog_write_u16(&c, 16);
        zrutl_slog_write_bytes(&c, m_aFileId, 16);
        for (int i = 0; i < 4; i++) zrutl_slog_write_u32(&c, m_auTimeA[i]);
        for (int i = 0; i < 4; i++) zrutl_slog_write_u32(&c, m_auTimeB[i]);
        c.Emit(sink);
    }
    if (!zrutl_log_enabled(5)) return;
    char line[160];
    u32 n = (u32)snprintf(line, sizeof line, "XEV_BAD {");
    // snprintf returns the length it wanted to write, so n can pass the buffer size; the check
    // stops the loop before line + n points outside. Only word 0 is printed, which covers numbers
    // 0 to 31.
    for (u32 i = 0; i < 4 && n < sizeof line; i++)
        if (m_aBad[i].IsNotEmpty())
            n += (u32)snprintf(line + n, sizeof line - n, " %s 0x%x", zrpe_eph_kind_name(i),
                               (unsigned)m_aBad[i].GetWord(0));
    if (n < sizeof line) snprintf(line + n, sizeof line - n, " }\n");
    ZR_LOG(5, "%s", line);
}

bool ZrPeXeoMgr::ReadAuxRecord(ZrUtlSlogCodec* c) {
    ZR_ASSERT(c != nullptr);
    if (c->type != ZRPE_XEV_AUX_NV_TYPE || c->version > ZRPE_XEV_AUX_NV_VERSION) return false;
    // The size must be exactly 22 bytes, so the reads below need no checks of their own.
    if (Left(c) != 4 + 1 + 1 + 16) return false;
    (void)zrutl_slog_read_u32(c);  // the file value of the file it came with
    const int constellation = zrutl_slog_read_u8(c);
    const int number = zrutl_slog_read_u8(c);
    ZrPeXeoAux a;
    a.svNumber = (u8)number;
    for (int i = 0; i < 4; i++) a.value[i] = zrutl_slog_read_s32(c);
    ZrPeXeoAux* e = FindAux(constellation, number);
    // FindAux does the range check, and the slot is written only after it succeeds. Unlike the
    // bad-set record, this one replaces whatever the slot held.
    if (e == nullptr) return false;
    *e = a;
    return true;
}

// Writes one record per filled slot, so a manager without auxiliary data writes none. The
// constellation byte is a fixed 0, matching what FindAux accepts.
void ZrPeXeoMgr::SerializeAux(ZrUtlNvSink* sink) {
    if (!zrutl_slog_is_enabled(sink)) return;
    for (int n = 1; n <= 32; n++) {
        const ZrPeXeoAux& a = m_aAux[n - 1];
        if (a.svNumber == 0) continue;
        ZrUtlSlogCodec c;
        c.Init(ZRPE_XEV_AUX_NV_TYPE, ZRPE_XEV_AUX_NV_VERSION);
        zrutl_slog_write_u32(&c, m_uFileValue);
        zrutl_slog_write_u8(&c, 0);
        zrutl_slog_write_u8(&c, (u8)n);
        for (int i = 0; i < 4; i++) zrutl_slog_write_s32(&c, a.value[i]);
        c.Emit(sink);
    }
}
