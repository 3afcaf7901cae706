/*
 * Turns SBAS messages into navigation states per satellite, one network time record and a 10 x 10
 * ionospheric grid around the user. ProcessMessage copies a message into m_auMsg, and its cases
 * pull their fields out of that buffer with Bits and SignedBits. SetUserLatLon fixes the grid
 * origin, so it comes first; then a type 18 mask gives cells their positions, type 26 messages of
 * the same IODI fill them, and GetIonoCorrection interpolates. Navigation states also come from
 * SetGeoEphem and Deserialize, and a nonzero source marks a state as present. The GEO list feeds
 * the aid table rebuilt in UpdateGeoAid.
 */
#include "asstmgr/zrpe_waasmgr.h"

#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_ephmgr.h"
#include "zrutl_log.h"

static void zrpe_waasmgr_hook(void) {}

namespace {

const double kPi = 3.14159265358979323846;
const double kRad2Deg = 57.29577951308238;

// IGP latitude lists of a band column: 1 with 85 N, 2 within 55 degrees, 3 to 75 degrees,
// 4 with 85 S.
const s8 kLat1[] = {-75, -65, -55, -50, -45, -40, -35, -30, -25, -20, -15, -10, -5, 0,
                    5,   10,  15,  20,  25,  30,  35,  40,  45,  50,  55,  65,  75, 85};
const s8 kLat2[] = {-55, -50, -45, -40, -35, -30, -25, -20, -15, -10, -5, 0,
                    5,   10,  15,  20,  25,  30,  35,  40,  45,  50,  55};
const s8 kLat3[] = {-75, -65, -55, -50, -45, -40, -35, -30, -25, -20, -15, -10, -5, 0,
                    5,   10,  15,  20,  25,  30,  35,  40,  45,  50,  55,  65,  75};
const s8 kLat4[] = {-85, -75, -65, -55, -50, -45, -40, -35, -30, -25, -20, -15, -10, -5,
                    0,   5,   10,  15,  20,  25,  30,  35,  40,  45,  50,  55,  65,  75};

// The count can come from sizeof because an s8 entry is one byte; a wider entry type would need a
// division.
struct LatList {
    const s8* lat;
    u32 n;
};
// Entry 0 is an empty placeholder, so the numbers 1 to 4 in kBands index this table directly.
const LatList kLists[5] = {
    {nullptr, 0}, {kLat1, sizeof kLat1}, {kLat2, sizeof kLat2}, {kLat3, sizeof kLat3}, {kLat4, sizeof kLat4}};

// Bands 0-8: the list of each of the eight columns.
const u8 kBands[9][8] = {
    {1, 2, 3, 2, 3, 2, 3, 2}, {4, 2, 3, 2, 3, 2, 3, 2}, {3, 2, 1, 2, 3, 2, 3, 2},
    {3, 2, 4, 2, 3, 2, 3, 2}, {3, 2, 3, 2, 1, 2, 3, 2}, {3, 2, 3, 2, 4, 2, 3, 2},
    {3, 2, 3, 2, 3, 2, 1, 2}, {3, 2, 3, 2, 3, 2, 4, 2}, {3, 2, 3, 2, 3, 2, 3, 2},
};

// Metres, indexed by GIVEI. Index 15 means not monitored, and CellUsable rejects it before
// interpolation.
const f32 kGive[16] = {0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f,  2.1f,  2.4f,
                       2.7f, 3.0f, 3.6f, 4.5f, 6.0f, 15.0f, 45.0f, 10000.0f};

// The built-in GEO list.
const ZrPeGeoListEntry kDefaultGeos[4] = {
    {135, 133.0f, 0}, {138, 107.3f, 0}, {129, -140.0f, 0}, {137, -145.0f, 0}};

// Moves the field's sign bit up to bit 31 and shifts back arithmetically: the 10-bit value 0x3FF
// becomes -1. A full 32-bit field needs only the cast.
s32 SignExtend(u32 v, u32 n) {
    return n >= 32 ? (s32)v : (s32)(v << (32 - n)) >> (32 - n);
}

}  // namespace

// Packs the bytes big-endian, so message bit 0 is the top bit of byte 0 and lands in bit 31 of
// words[0], the order Bits expects. The type comes from the frame, not from the message bits.
ZrPeSbasMsg ZrPeSbasMsg::FromFrame(const ZrMeSbasFrame& f) {
    ZrPeSbasMsg m;
    m.svId = f.m_usSvId;
    m.type = f.m_ucMsgType;
    for (int w = 0; w < 8; w++)
        m.words[w] = (u32)f.m_aucBits[4 * w] << 24 | (u32)f.m_aucBits[4 * w + 1] << 16 |
                     (u32)f.m_aucBits[4 * w + 2] << 8 | f.m_aucBits[4 * w + 3];
    return m;
}

ZrPeWaasMgr::ZrPeWaasMgr(ZrPeTimeManager* time)
    : m_pTime(time),
      m_auMsg(),
      m_ausIgpDelay(),
      m_aucIgpGivei(),
      m_aGrid(),
      m_fOriginLat(0),
      m_fOriginLon(0),
      m_fUserLat(0),
      m_fUserLon(0),
      m_afGive(),
      m_utc(),
      m_aSat(),
      m_dAidLat(0),
      m_dAidLon(0),
      m_bAidUpdate(1),
      m_bGridPosChanged(0),
      m_iIodi(-1),
      m_uGeoCount(0),
      m_aGeo(),
      m_uGeoFromXev(0) {
    CheckPatch(zrpe_waasmgr_hook);
    // Value initialisation leaves givei at 0, which CellUsable would accept as a real correction;
    // the reset marks every cell unmonitored and unmapped.
    ResetGrid();
    SetTables();
    m_geoAid.m_pEntries = nullptr;
}

// The map value 255 cannot collide with a real point: its low byte would mean band 15, and type 18
// stops at band 8.
void ZrPeWaasMgr::ResetGrid() {
    for (int i = 0; i < kGrid; i++)
        for (int j = 0; j < kGrid; j++) {
            m_aGrid[i][j].givei = 15;
            m_aGrid[i][j].map = 255;
        }
}

void ZrPeWaasMgr::SetTables() {
    memcpy(m_afGive, kGive, sizeof m_afGive);
}

// Reads n bits, most significant first, from the last message copied to m_auMsg. Bit 22 is bit 31
// - 22 = 9 of word 0. Reading stops at bit 256, so a field that runs over the end comes back
// shorter, not padded with zeros.
u32 ZrPeWaasMgr::Bits(u32 pos, u32 n) const {
    u32 v = 0;
    for (u32 i = 0; i < n; i++) {
        const u32 b = pos + i;
        if (b >= 256) break;
        v = (v << 1) | ((m_auMsg[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

s32 ZrPeWaasMgr::SignedBits(u32 pos, u32 n) const {
    return SignExtend(Bits(pos, n), n);
}

void ZrPeWaasMgr::ProcessMessage(const ZrPeSbasMsg& m) {
    ZR_ASSERT(m.svId >= 33 && m.svId <= 51);
    memcpy(m_auMsg, m.words, sizeof m_auMsg);
    const int sv = m.svId;
    Sat& s = m_aSat[sv - 33];
    const u32 now = m_pTime != nullptr ? m_pTime->m_uCurrentLms : 0;
    // A zero stamp means no type 0 so far. The unsigned difference survives a wrap of the LMS
    // counter: 59999 ms after a type 0 the message is dropped, at 60000 ms it is taken. A repeated
    // type 0 inside the minute returns here too, so it does not extend the silence.
    if (s.msg0Lms != 0 && now - s.msg0Lms < 60000u) return;
    s.lastLms = now;
    s.count++;
    switch (m.type) {
        case 12:
            // There is one UTC record for all satellites, so the latest type 12 from whichever
            // satellite overwrites it.
            m_utc.present = 1;
            ZR_LOG(87, "Found WAASDATA Network time/UTC offset SvId%d\n", sv);
            m_utc.a1 = SignedBits(14, 24) * ldexp(1.0, -50);
            m_utc.a0 = SignedBits(38, 32) * ldexp(1.0, -30);
            m_utc.tot = Bits(70, 8) * 4096u;
            m_utc.wnt = (u8)Bits(78, 8);
            m_utc.dtls = (s8)SignedBits(86, 8);
            m_utc.wnlsf = (u8)Bits(94, 8);
            m_utc.dn = (u8)(Bits(102, 8) & 7u);
            m_utc.dtlsf = (s8)SignedBits(110, 8);
            m_utc.standard = (u8)Bits(118, 3);
            break;
        case 9: {
            s.msg9Lms = now;
            ZrPeSbasGeoState& g = s.nav;
            // The message gives a time of day in steps of 16 s. The day and week have to come from
            // the receiver's own time.
            u32 t0 = Bits(22, 13) * 16u;
            u32 week = 0;
            // Without GPS time the week stays 0 and t0 stays a time of day; GetEphTimeLeft reports
            // 0 for such a state.
            if (m_pTime != nullptr && m_pTime->HasTime()) {
                ZrPeGpsTime gt;
                m_pTime->LmsToGps(now, &gt);
                week = gt.week;
                const u32 sec = gt.msOfWeek / 1000u;
                s32 day = (s32)(sec / 86400u);
                const s32 d = (s32)t0 - (s32)(sec % 86400u);
                // Picks the day that puts t0 within half a day of now. At 00:05 on day 2 a t0 of
                // 85800 gives d = 85500, so it belongs to day 1. A t0 exactly 12 h back goes to
                // the next day, one exactly 12 h ahead stays on the same day.
                if (d < -43199) {
                    if (++day > 6) {
                        day = 0;
                        week++;
                    }
                } else if (d > 43200) {
                    if (--day < 0) {
                        day = 6;
                        week--;
                    }
                }
                t0 += (u32)day * 86400u;
            }
            g.week = (u16)week;
            g.t0 = t0;
            g.uraIndex = (u8)Bits(35, 4);
            g.usable = g.uraIndex < 15;
            g.ura = zrpe_ura_meters(g.uraIndex);
            ZR_LOG(87, "Found WAASDATA Eph SvId%d  MsgId:%d  X:%2.1f \n", sv, (int)m.type, (double)g.ura);
            if (g.usable) m_geoSet.Insert((u32)sv);
            g.x = SignedBits(39, 30) * 0.08;
            g.y = SignedBits(69, 30) * 0.08;
            g.z = SignedBits(99, 25) * 0.4;
            g.vx = (f32)(SignedBits(124, 17) * 6.25e-4);
            g.vy = (f32)(SignedBits(141, 17) * 6.25e-4);
            g.vz = (f32)(SignedBits(158, 18) * 0.004);
            g.ax = (f32)(SignedBits(176, 10) * 1.25e-5);
            g.ay = (f32)(SignedBits(186, 10) * 1.25e-5);
            g.az = (f32)(SignedBits(196, 10) * 6.25e-5);
            g.af0 = SignedBits(206, 12) * 4.65661287307739e-10;
            g.af1 = SignedBits(218, 8) * 9.09494701772928e-13;
            // Broadcast data replaces a state from any other source. The source must be set before
            // Serialize, which skips a state whose source is 0.
            g.source = 1;
            Serialize(sv, nullptr);
            break;
        }
        case 18: {
            ZR_LOG(87, "Found WAASDATA SvId%d:Ion. grid point mask\n", sv);
            m_iIodi = (s32)Bits(22, 2);
            const u32 band = Bits(18, 4);
            // The IODI above is stored even when the band has no row in kBands, so it always
            // follows the latest mask.
            if (band >= 9) break;
            u32 bit = 24, n = 0;
            for (u32 c = 0; c < 8; c++) {
                // Band 4 starts at 4 * 40 - 180 = -20 degrees and its eight columns run to +15.
                const s32 lon = (s32)band * 40 - 180 + 5 * (s32)c;
                const LatList& l = kLists[kBands[band][c]];
                const s32 col = (s32)floorf(((f32)lon - m_fOriginLon) / 5.0f);
                for (u32 k = 0; k < l.n; k++) {
                    // A bit is consumed for every listed point, also those outside the user's
                    // grid; skipping one would shift all later points.
                    const bool set = Bits(bit++, 1) != 0;
                    const s32 row = (s32)floorf(((f32)l.lat[k] - m_fOriginLat) / 5.0f);
                    const bool inside = row >= 0 && row < kGrid && col >= 0 && col < kGrid;
                    // Stores where type 26 will carry this point. With 100 set points before it in
                    // band 4, it is entry 100 % 15 = 10 of block 100 / 15 = 6, so map is 10 << 8 |
                    // 4 << 4 | 6 = 0x0A46. A cleared bit unmaps the cell.
                    if (inside)
                        m_aGrid[row][col].map = set ? (s16)((n % 15) << 8 | band << 4 | n / 15) : (s16)255;
                    // Counted after use, so numbers start at 0, and counted for set points outside
                    // the grid as well, since the blocks carry those too.
                    if (set) n++;
                }
            }
            break;
        }
        case 26: {
            ZR_LOG(87, "Found WAASDATA SvId%d:Ion. dly corrections\n", sv);
            // The band sits at bit 14 here but at bit 18 in type 18.
            const u32 band = Bits(14, 4), block = Bits(18, 4);
            const s32 iodi = (s32)Bits(217, 2);
            // Positions of another mask would put delays on the wrong points, so the whole grid
            // goes unmonitored. The map stays, and later messages with the matching IODI fill it
            // again. After a reset m_iIodi is -1, which no 2-bit value equals.
            if (iodi != m_iIodi) {
                for (int i = 0; i < kGrid; i++)
                    for (int j = 0; j < kGrid; j++) m_aGrid[i][j].givei = 15;
                break;
            }
            if (band >= 9) break;
            // Fifteen entries of 13 bits from bit 22 end at bit 217, where the IODI begins. The
            // delay is kept raw in steps of 0.125 m.
            for (u32 k = 0; k < 15; k++) {
                m_ausIgpDelay[k] = (u16)Bits(22 + 13 * k, 9);
                m_aucIgpGivei[k] = (u8)Bits(22 + 13 * k + 9, 4);
            }
            // Same layout as the low byte of Cell::map, so one comparison checks band and block
            // together.
            const u32 key = band << 4 | block;
            for (int i = 0; i < kGrid; i++)
                for (int j = 0; j < kGrid; j++) {
                    Cell& cell = m_aGrid[i][j];
                    if (cell.map == 255 || ((u32)cell.map & 0xFFu) != key) continue;
                    const u32 pos = ((u32)cell.map >> 8) & 0xFFu;
                    if (pos >= 15) continue;
                    cell.delay = m_ausIgpDelay[pos];
                    cell.givei = m_aucIgpGivei[pos];
                }
            break;
        }
        case 17:
            (void)Bits(14, 16);  // almanacs are not kept
            break;
        case 0:
            ZR_LOG(87, "WAASDATA Type 0 from SvId%d at lms:%u.  Discard all data for 60 seconds\n", sv,
                   (unsigned)now);
            // The source is left alone: GetSbasSat still returns the state, while GetEphTimeLeft
            // gives 0 because it is no longer usable.
            s.nav.usable = 0;
            m_geoSet.Remove((u32)sv);
            s.msg0Lms = now;
            m_bGridPosChanged = 0;
            // Grid and IODI are common to all satellites, so a type 0 from one of them discards
            // the corrections of all until a new mask arrives.
            m_iIodi = -1;
            ResetGrid();
            SetTables();
            if (!m_uGeoFromXev) {
                // SetDefaultGeoList leaves a list with entries as it is, so the count is cleared
                // first.
                m_uGeoCount = 0;
                SetDefaultGeoList();
            }
            break;
        default:
            break;
    }
}

// Builds the state in a local and stores it only after the range check, so a rejected record
// leaves the earlier state untouched.
bool ZrPeWaasMgr::SetGeoEphem(const ZrPeSbasGeoNav& r, u32 source) {
    ZR_ASSERT(r.svId >= 33 && r.svId <= 51);
    ZrPeSbasGeoState g;
    memset(&g, 0, sizeof g);
    g.x = r.x * 0.08;
    g.y = r.y * 0.08;
    g.z = r.z * 0.4;
    // Rates are scaled in f64 and narrowed only after the comparison with the limits.
    const f64 vx = r.xRate * 0.000625, vy = r.yRate * 0.000625, vz = r.zRate * 0.004;
    const f64 ax = r.xAcc * 1.25e-5, ay = r.yAcc * 1.25e-5, az = r.zAcc * 6.25e-5;
    g.af0 = r.aGf0 * 4.65661287307739e-10;
    g.af1 = r.aGf1 * 9.09494701772928e-13;
    if (fabs(g.x) > 42949673.0 || fabs(g.y) > 42949673.0 || fabs(g.z) > 6710886.4 || fabs(vx) > 40.96 ||
        fabs(vy) > 40.96 || fabs(vz) > 524.288 || fabs(ax) > 0.0064 || fabs(ay) > 0.0064 ||
        fabs(az) > 0.032 || fabs(g.af0) > 9.537e-07 || fabs(g.af1) > 1.1642e-10)
        return false;
    g.vx = (f32)vx;
    g.vy = (f32)vy;
    g.vz = (f32)vz;
    g.ax = (f32)ax;
    g.ay = (f32)ay;
    g.az = (f32)az;
    g.uraIndex = r.ura;
    g.usable = r.ura < 15;
    g.ura = zrpe_ura_meters(r.ura);
    // Without a time manager a week below 1024 is taken to be one 1024-week cycle later: 600
    // becomes 1624.
    g.week =
        m_pTime != nullptr ? m_pTime->ResolveWeek(r.week) : (u16)(r.week < 1024 ? r.week + 1024 : r.week);
    g.t0 = r.t0 * 16u;
    g.source = source;
    m_aSat[r.svId - 33].nav = g;
    if (g.usable)
        m_geoSet.Insert(r.svId);
    else
        m_geoSet.Remove(r.svId);
    Serialize(r.svId, nullptr);
    ZR_LOG(135, "SetGeoEphem(Svid:%d) src:%d\n", (int)r.svId, (int)source);
    return true;
}

// Returns the SV id, or 0 when the record is dropped. The id also comes back when an existing
// state is kept because force is false, so it does not prove that the record was loaded.
int ZrPeWaasMgr::Deserialize(ZrUtlSlogCodec* c, bool force) {
    ZR_ASSERT(c != nullptr);
    if (c->type != ZRPE_SBAS_NV_TYPE || c->version < 1 || c->version > ZRPE_SBAS_NV_VERSION) return 0;
    // Comes to 77 bytes for version 1 and 78 for version 2; it must change together with the
    // fields written in Serialize.
    const u32 need = 1 + 1 + 2 + 4 + 1 + 4 + 3 * 8 + 6 * 4 + 2 * 8 + (c->version >= 2 ? 1u : 0u);
    // A damaged store can yield a record of another size or satellite: it is dropped.
    if (c->cursor > c->length || (u32)(c->length - c->cursor) != need) return 0;
    const int sv = zrutl_slog_read_u8(c);
    if (sv < 33 || sv > 51) return 0;
    Sat& s = m_aSat[sv - 33];
    if (s.nav.source != 0 && !force) return sv;
    ZrPeSbasGeoState g;
    g.usable = zrutl_slog_read_u8(c);
    g.week = zrutl_slog_read_u16(c);
    g.t0 = zrutl_slog_read_u32(c);
    g.uraIndex = zrutl_slog_read_u8(c);
    g.ura = zrutl_slog_read_f32(c);
    g.x = zrutl_slog_read_f64(c);
    g.y = zrutl_slog_read_f64(c);
    g.z = zrutl_slog_read_f64(c);
    g.vx = zrutl_slog_read_f32(c);
    g.vy = zrutl_slog_read_f32(c);
    g.vz = zrutl_slog_read_f32(c);
    g.ax = zrutl_slog_read_f32(c);
    g.ay = zrutl_slog_read_f32(c);
    g.az = zrutl_slog_read_f32(c);
    g.af0 = zrutl_slog_read_f64(c);
    g.af1 = zrutl_slog_read_f64(c);
    g.source = c->version >= 2 ? zrutl_slog_read_u8(c) : 1u;
    s.nav = g;
    if (g.usable)
        m_geoSet.Insert((u32)sv);
    else
        m_geoSet.Remove((u32)sv);
    ZR_LOG(6, "Read NVRAM Ephemeris(SBAS,%d)\n", sv - 32);
    return sv;
}

// The write order is the record layout that Deserialize reads back. The source is last, so a
// version 1 record is the same bytes without the final one.
void ZrPeWaasMgr::Serialize(int sv, ZrUtlNvSink* sink) {
    ZR_ASSERT(sv >= 33 && sv <= 51);
    const ZrPeSbasGeoState& g = m_aSat[sv - 33].nav;
    if (g.source == 0 || !zrutl_slog_is_enabled(sink)) return;
    ZrUtlSlogCodec c;
    c.Init(ZRPE_SBAS_NV_TYPE, ZRPE_SBAS_NV_VERSION);
    zrutl_slog_write_u8(&c, (u8)sv);
    zrutl_slog_write_u8(&c, g.usable);
    zrutl_slog_write_u16(&c, g.week);
    zrutl_slog_write_u32(&c, g.t0);
    zrutl_slog_write_u8(&c, g.uraIndex);
    zrutl_slog_write_f32(&c, g.ura);
    zrutl_slog_write_f64(&c, g.x);
    zrutl_slog_write_f64(&c, g.y);
    zrutl_slog_write_f64(&c, g.z);
    zrutl_slog_write_f32(&c, g.vx);
    zrutl_slog_write_f32(&c, g.vy);
    zrutl_slog_write_f32(&c, g.vz);
    zrutl_slog_write_f32(&c, g.ax);
    zrutl_slog_write_f32(&c, g.ay);
    zrutl_slog_write_f32(&c, g.az);
    zrutl_slog_write_f64(&c, g.af0);
    zrutl_slog_write_f64(&c, g.af1);
    zrutl_slog_write_u8(&c, (u8)g.source);
    if (sink) ZR_LOG(6, "Write NVRAM Ephemeris(SBAS,%d)\n", sv - 32);
    c.Emit(sink);
}

void ZrPeWaasMgr::SerializeAll(ZrUtlNvSink* sink) {
    for (int sv = 33; sv <= 51; sv++) Serialize(sv, sink);
}

// Compares PRNs, so SV 48 looks for 135. Entries outside 120-138 never match, and out may be null.
bool ZrPeWaasMgr::FindGeo(int sv, ZrPeGeoListEntry* out) const {
    if (sv < 33 || sv > 51) return false;
    for (u32 i = 0; i < m_uGeoCount && i < (u32)kSats; i++)
        if (m_aGeo[i].prn == sv + 87) {
            if (out) *out = m_aGeo[i];
            return true;
        }
    return false;
}

// Needs room for up to kSats ids. The output keeps the list's order, and a PRN outside the three
// ranges yields 0 instead of being skipped, so indexes still match.
u32 ZrPeWaasMgr::GetGeoSvIds(u8* out) const {
    ZR_ASSERT(out != nullptr);
    u32 n = 0;
    for (; n < m_uGeoCount && n < (u32)kSats; n++) {
        const u8 p = m_aGeo[n].prn;
        out[n] = p >= 1 && p <= 32      ? p
                 : p >= 120 && p <= 138 ? (u8)(p - 87)
                 : p >= 193 && p <= 197 ? (u8)(p - 127)
                                        : 0;
    }
    return n;
}

void ZrPeWaasMgr::SetDefaultGeoList() {
    if (m_uGeoCount != 0) return;
    memcpy(m_aGeo, kDefaultGeos, sizeof kDefaultGeos);
    m_uGeoCount = 4;
    m_uGeoFromXev = 0;
}

void ZrPeWaasMgr::SetGeoList(const ZrPeGeoListEntry* entries, u32 count, u32 fromXev) {
    if (entries == nullptr || count > (u32)kSats) return;
    memcpy(m_aGeo, entries, count * sizeof *entries);
    m_uGeoCount = count;
    m_uGeoFromXev = fromXev;
    m_bAidUpdate = 1;
}

u32 ZrPeWaasMgr::GetMsgCount(int sv) const {
    ZR_ASSERT(sv >= 33 && sv <= 51);
    return m_aSat[sv - 33].count;
}

// Returns the LMS stamp itself, not 0 or 1, and it stays set after the minute is over.
u32 ZrPeWaasMgr::IsMsg0Received(int sv) const {
    ZR_ASSERT(sv >= 33 && sv <= 51);
    return m_aSat[sv - 33].msg0Lms;
}

// The pointer leads into m_aSat, so later messages change what it shows. Unusable states are
// returned too.
const ZrPeSbasGeoState* ZrPeWaasMgr::GetSbasSat(int sv) const {
    ZR_ASSERT(sv >= 33 && sv <= 51);
    const ZrPeSbasGeoState& g = m_aSat[sv - 33].nav;
    return g.source != 0 ? &g : nullptr;
}

bool ZrPeWaasMgr::GetSatState(int sv, u32* source) const {
    ZR_ASSERT(sv >= 33 && sv <= 51);
    const u32 s = m_aSat[sv - 33].nav.source;
    if (source) *source = s;
    return s != 0;
}

void ZrPeWaasMgr::InvalidateAll() {
    for (Sat& s : m_aSat) s.nav.source = 0;
    m_geoSet.Clear();
}

u32 ZrPeWaasMgr::GetEphTimeLeft(int sv) const {
    ZR_ASSERT(sv >= 33 && sv <= 51);
    const ZrPeSbasGeoState& g = m_aSat[sv - 33].nav;
    if (m_pTime == nullptr || !m_pTime->HasTime() || g.source == 0 || !g.usable || g.week == 0) return 0;
    ZrPeGpsTime t;
    m_pTime->LmsToGps(m_pTime->m_uCurrentLms, &t);
    // The age counts in both directions, so a t0 ahead of now ages like one behind it. An age of
    // 160 s leaves 2000 s.
    const double age =
        fabs(((double)t.week - (double)g.week) * 604800.0 + (double)(t.msOfWeek / 1000u) - (double)g.t0);
    return age < 2160.0 ? (u32)trunc(2160.0 - age) : 0u;
}

u32 ZrPeWaasMgr::TimeLeftFromAge(u32 age) {
    return age == 0 ? 0x7FFFFFFFu : age < 2160u ? 2160u - age : 0u;
}

// Sorts satellites by source 1 to 3 and leaves out those whose time has run out. Each output
// pointer may be null.
ZrUtlSet96 ZrPeWaasMgr::GetSatSetsByState(ZrUtlSet96* s1, ZrUtlSet96* s2, ZrUtlSet96* s3) const {
    ZrUtlSet96 sets[3];
    for (int sv = 33; sv <= 51; sv++) {
        const u32 src = m_aSat[sv - 33].nav.source;
        if (src >= 1 && src <= 3 && GetEphTimeLeft(sv) > 0) sets[src - 1].Insert((u32)sv);
    }
    if (s1) s1->UnionWith(sets[0]);
    if (s2) s2->UnionWith(sets[1]);
    if (s3) s3->UnionWith(sets[2]);
    return sets[0] | sets[1] | sets[2];
}

void ZrPeWaasMgr::SetUserLatLon(f32 lat, f32 lon) {
    m_fUserLat = lat;
    m_fUserLon = lon;
    // floorf rounds down for negative values too: latitude 52 gives origin 30, longitude -3 gives
    // -25. The user's cell is therefore row 4 and column 4.
    m_fOriginLat = floorf(lat / 5.0f) * 5.0f - 20.0f;
    m_fOriginLon = floorf(lon / 5.0f) * 5.0f - 20.0f;
    m_bGridPosChanged = 1;
}

void ZrPeWaasMgr::ResetGeoAid() {
    const u32 n = m_uGeoCount < (u32)kGeoAids ? m_uGeoCount : (u32)kGeoAids;
    for (u32 i = 0; i < (u32)kGeoAids; i++) {
        ZrSatAidEntry& e = m_geoAid.m_aotStorage[i];
        e.Reset();
        e.m_usSvId = i < n ? (u16)(m_aGeo[i].prn - 87) : 0;
        e.m_dRangeSec = 0;
        e.m_dRangeUncSec = 1.0;
        e.m_dDoppler = 0;
        e.m_dDopplerUnc = 1e-6;
        e.m_ulAux3 = 1;
        e.m_otFlags.Clear();
        e.m_dAux = 0;
        e.m_usAux1 = 0;
        e.m_usAux2 = 0;
    }
}

void ZrPeWaasMgr::UpdateGeoAid(f64 lat, f64 lon) {
    const f64 dlat = lat - m_dAidLat, dlon = lon - m_dAidLon;
    // Plain distance in degrees, without scaling longitude by latitude. The reference moves only
    // on a rebuild, so small steps add up until they pass one degree.
    if (sqrt(dlat * dlat + dlon * dlon) > 1.0) m_bAidUpdate = 1;
    if (!m_bAidUpdate) return;
    ZR_LOG(6, "Update SBAS AID %.15g, update = %d\n", lat, (int)m_bAidUpdate);
    m_dAidLat = lat;
    m_dAidLon = lon;
    ResetGeoAid();
    const f64 la = lat * kPi / 180.0;
    const u32 n = m_uGeoCount < (u32)kGeoAids ? m_uGeoCount : (u32)kGeoAids;
    for (u32 i = 0; i < n; i++) {
        ZrSatAidEntry& e = m_geoAid.m_aotStorage[i];
        e.m_otFlags.Insert(1);
        e.m_otFlags.Insert(4);
        e.m_otFlags.Insert(6);
        e.m_otFlags.Insert(7);
        // List longitudes are west positive and the user's are east positive, so the sum is the
        // difference: a GEO at 15.5 west seen from 8 east gives 23.5 degrees.
        const f64 dl = ((f64)m_aGeo[i].lon + lon) * kPi / 180.0;
        const f64 az = trunc(atan2(tan(dl), sin(la)) * kRad2Deg + 180.0);
        const f64 cc = cos(dl) * cos(la);
        const f64 el = trunc(atan2(cc - 0.1512, sqrt(1.0 - cc * cc)) * kRad2Deg);
        e.m_usAux1 = (u16)(s16)az;
        // A GEO below the horizon has a negative elevation, stored as its 16-bit pattern; readers
        // cast it back to s16.
        e.m_usAux2 = (u16)(s16)el;
    }
    m_bAidUpdate = 0;
}

bool ZrPeWaasMgr::GetIonoCorrection(f32 elevation, f32 azimuth, f64* delay, f64* variance) {
    const f32 d2r = (f32)(kPi / 180.0);
    const f32 e = elevation * d2r, a = azimuth * d2r;
    const f32 lat = m_fUserLat * d2r, lon = m_fUserLon * d2r;
    // Angle at the earth's centre between user and pierce point: 0 at the zenith, larger towards
    // the horizon.
    const f32 psi = (f32)(kPi / 2) - e - asinf(0.9479796f * cosf(e));
    const f32 plat = asinf(sinf(lat) * cosf(psi) + cosf(lat) * sinf(psi) * cosf(a));
    const f32 plon = lon + asinf(sinf(psi) * sinf(a) / cosf(plat));
    const f32 platD = plat / d2r, plonD = plon / d2r;
    const f32 fi = (platD - m_fOriginLat) / 5.0f, fj = (plonD - m_fOriginLon) / 5.0f;
    const int i = (int)floorf(fi), j = (int)floorf(fj);
    // Index 9 is excluded because the upper corner at i + 1 must still be inside the grid.
    if (i < 0 || i > 8 || j < 0 || j > 8) {
        if (elevation > 9.0f)
            ZR_LOG(87, "WAASDATA Warning: Pierce point (%1.1f,%1.1f) not in range for elev=%1.1f, az=%1.1f\n",
                   (double)platD, (double)plonD, (double)elevation, (double)azimuth);
        return false;
    }
    int step = 1;
    // From 55 degrees on the listed points lie 10 degrees apart, so the corners are two cells
    // away. The test for 7 keeps i + 2 within the grid.
    if (fabsf(platD) >= 55.0f && i <= 7 && j <= 7) step = 2;
    const int i2 = i + step, j2 = j + step;
    const f32 x = (fj - (f32)j) / (f32)step, y = (fi - (f32)i) / (f32)step;
    const f32 cosE = 0.9479796f * cosf(e);
    const f32 obl = 1.0f / sqrtf(1.0f - cosE * cosE);
    const f32 F = 0.125f * obl;
    // Corners: 0 (i, j), 1 (i, j2), 2 (i2, j), 3 (i2, j2).
    const int ci[4] = {i, i, i2, i2}, cj[4] = {j, j2, j, j2};
    bool ok[4];
    int count = 0;
    for (int k = 0; k < 4; k++) {
        ok[k] = CellUsable(ci[k], cj[k]);
        count += ok[k];
    }
    f32 w[4] = {0, 0, 0, 0};
    if (count == 4) {
        w[0] = (1 - x) * (1 - y);
        w[1] = x * (1 - y);
        w[2] = (1 - x) * y;
        w[3] = x * y;
    } else if (count == 3) {
        int miss = 0;
        while (ok[miss]) miss++;
        // Coordinates turned so that the missing corner is at (1, 1).
        const int mx = miss & 1, my = miss >> 1;
        // u and v run from the corner diagonal to the missing one. Beyond u + v = 1 the point lies
        // in the missing corner's half, where the three others would have to extrapolate.
        const f32 u = mx ? x : 1 - x, v = my ? y : 1 - y;
        if (u + v > 1.0f) return false;
        // With corner 3 missing this is corner 0, and the weights are 1 - x - y there, x at corner
        // 1 and y at corner 2.
        const int right = (1 - mx) | (1 - my) << 1;
        w[right] = 1 - u - v;
        w[mx | (1 - my) << 1] = u;
        w[(1 - mx) | my << 1] = v;
    } else {
        return false;
    }
    f32 dsum = 0, gsum = 0;
    for (int k = 0; k < 4; k++) {
        if (w[k] == 0) continue;
        const Cell& c = m_aGrid[ci[k]][cj[k]];
        dsum += w[k] * (f32)c.delay;
        gsum += w[k] * m_afGive[c.givei & 15];
    }
    *delay = (f64)(F * dsum);
    // The GIVE values are in metres already: only the obliquity scales them.
    const f32 sg = obl * gsum;
    *variance = (f64)(sg * sg / 10.824095726013184f);
    return true;
}
