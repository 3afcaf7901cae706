/*
 * Keeps one packed orbit record per satellite of a single constellation, decides which source may
 * replace it, and turns it into satellite position, velocity and clock. Records arrive by three
 * paths: assistance through SetAsstEph, NVRAM through Deserialize, and live navigation subframes
 * through SetDataSubFrmMeas, which hands over to BuildBroadcastRecord. Readers ask GetEphState
 * whether an orbit is usable and DecodeEph for scaled values. A record counts only while its
 * satellite is in m_present, so an orbit is dropped by leaving that set while its words stay
 * behind. GetEphState may also write a resolved week into the record, so it is not a pure query.
 */
#include "zrpe_ephmgr.h"

#include <math.h>
#include <new>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "zrsettings.h"
#include "zrutl_log.h"

static void zrpe_ephmgr_hook(void) {}

static const double kMu = 3.986005e14;
static const double kOmegaE = 7.2921151467e-5;
// Relativistic clock factor, -2*sqrt(kMu)/c^2 in s/sqrt(m); it must stay in step with kMu.
static const double kRelF = -4.442807633e-10;
// This is the truncated pi that the GPS interface specification prescribes for converting
// semicircles, so orbits decode to the same radians the control segment assumed.
static const double kPi = 3.1415926535898;
static const double kTwoPi = 2.0 * kPi;

// Negative indexes are clamped to 0 and anything from 15 up gives 6144 m, so the table is never
// read outside its 15 entries.
float zrpe_ura_meters(int ura) {
    static const float kUra[15] = {2.4f,  3.4f,   4.85f,  6.85f,  9.65f,   13.65f,  24.0f,  48.0f,
                                   96.0f, 192.0f, 384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f};
    if (ura < 0) ura = 0;
    return ura >= 15 ? 6144.0f : kUra[ura];
}

const char* zrpe_eph_kind_name(uint32_t kind) {
    switch (kind) {
        case 0:
            return "GPS";
        case 1:
            return "SBAS";
        case 2:
            return "GLNS";
        case 3:
            return "QZSS";
        default:
            return "<unk>";
    }
}

// ---- packed record ---------------------------------------------------------------------------

namespace {

// Bit positions of the packed record.
enum {
    // Each offset is the previous offset plus the previous width, for example health at 12 plus 6
    // bits puts the IODC at 18. The last field starts at 565 and takes 11 bits, giving 576 bits or
    // 18 words. WriteRecord and ReadRecord walk the fields in this order without using these
    // names, so a change of width or order must be made in all three places, and it also changes
    // the NVRAM format.
    kPosNumber = 0,
    kPosL2 = 6,
    kPosUra = 8,
    kPosHealth = 12,
    kPosIodc = 18,
    kPosTgd = 28,
    kPosToc = 36,
    kPosAf2 = 52,
    kPosAf1 = 60,
    kPosAf0 = 76,
    kPosCrs = 98,
    kPosDeltaN = 114,
    kPosM0 = 130,
    kPosCuc = 162,
    kPosE = 178,
    kPosCus = 210,
    kPosSqrtA = 226,
    kPosToe = 258,
    kPosFit = 274,
    kPosCic = 275,
    kPosOmega0 = 291,
    kPosCis = 323,
    kPosI0 = 339,
    kPosCrc = 371,
    kPosOmega = 387,
    kPosOmegaDot = 419,
    kPosIdot = 443,
    kPosWeekKnown = 457,
    kPosWeek = 458,
    kPosSource = 468,
    kPosAodo = 470,
    kPosL2p = 475,
    kPosRes4 = 476,
    kPosRes5 = 499,
    kPosRes6 = 523,
    kPosRes7 = 547,
    kPosVerified = 563,
    kPosCrossChecked = 564,
    kPosSpare = 565,
};

// Seeks before each read, so callers may fetch fields in any order, unlike the sequential
// ReadRecord.
u32 Field(ZrUtlBitBuffer* v, u32 pos, u32 n) {
    v->Seek(pos);
    return v->Read(n);
}

s32 SField(ZrUtlBitBuffer* v, u32 pos, u32 n) {
    v->Seek(pos);
    return v->ReadTwosComplement(n);
}

void Put(ZrUtlBitBuffer* v, u32 pos, u32 value, u32 n) {
    v->Seek(pos);
    // A shift of 1u by 32 is undefined, so the full-width case skips the mask.
    v->Write(n == 32 ? value : value & ((1u << n) - 1), n);
}

u32 Abs32(s32 d) {
    // Widening to 64 bits before negating keeps the smallest s32 defined: -2147483648 becomes
    // 2147483648, which fits u32.
    return d < 0 ? (u32)(-(s64)d) : (u32)d;
}

}  // namespace

// Writes all 576 bits in sequence and masks signed values to their field width, so a negative tgd
// of -1 is stored as 0xFF. The week and both check flags come out as zero; a caller that wants to
// keep them must save them first and put them back, as ApplyStoredCalibration does.
void ZrPeEphStore::WriteRecord(u32 number, u32 source, const ZrAsstEph* a, ZrUtlBitBuffer* v) {
    ZR_ASSERT(a != nullptr && v != nullptr);
    v->Seek(0);
    v->Write(number & 0x3F, 6);
    v->Write(a->codesOnL2 & 3, 2);
    v->Write(a->ura & 0xF, 4);
    v->Write(a->health & 0x3F, 6);
    v->Write(a->iodc & 0x3FF, 10);
    v->Write((u32)a->tgd & 0xFF, 8);
    v->Write(a->toc & 0xFFFF, 16);
    v->Write((u32)a->af2 & 0xFF, 8);
    v->Write((u32)a->af1 & 0xFFFF, 16);
    v->Write((u32)a->af0 & 0x3FFFFF, 22);
    v->Write((u32)a->crs & 0xFFFF, 16);
    v->Write((u32)a->deltaN & 0xFFFF, 16);
    v->Write((u32)a->m0, 32);
    v->Write((u32)a->cuc & 0xFFFF, 16);
    v->Write(a->e, 32);
    v->Write((u32)a->cus & 0xFFFF, 16);
    v->Write(a->sqrtA, 32);
    v->Write(a->toe & 0xFFFF, 16);
    v->Write(a->fitFlag & 1, 1);
    v->Write((u32)a->cic & 0xFFFF, 16);
    v->Write((u32)a->omega0, 32);
    v->Write((u32)a->cis & 0xFFFF, 16);
    v->Write((u32)a->i0, 32);
    v->Write((u32)a->crc & 0xFFFF, 16);
    v->Write((u32)a->omega, 32);
    v->Write((u32)a->omegaDot & 0xFFFFFF, 24);
    v->Write((u32)a->idot & 0x3FFF, 14);
    // Week known is 0 and the week is 0. GetEphState or BuildBroadcastRecord fills them in later.
    v->Write(0, 1);
    v->Write(0, 10);
    // Sources 1 to 3 are stored as 0 to 2 to fit two bits, which is why readers add 1. The code
    // uses 1 for broadcast, 2 for assisted and 3 for XEV.
    v->Write((source - 1) & 3, 2);
    v->Write(a->aodo & 0x1F, 5);
    v->Write(a->l2pFlag & 1, 1);
    v->Write(a->reserved4 & 0x7FFFFF, 23);
    v->Write(a->reserved5 & 0xFFFFFF, 24);
    v->Write(a->reserved6 & 0xFFFFFF, 24);
    v->Write(a->reserved7 & 0xFFFF, 16);
    v->Write(0, 1);
    v->Write(0, 1);
    v->Write(0, 11);
}

// Inverse of WriteRecord, with number and source optional. The week and the check flags are not
// handed back through the output record.
void ZrPeEphStore::ReadRecord(ZrUtlBitBuffer* v, u32* number, u32* source, ZrAsstEph* a) {
    ZR_ASSERT(v != nullptr && a != nullptr);
    memset(a, 0, sizeof *a);
    v->Seek(0);
    const u32 n = v->Read(6);
    if (number) *number = n;
    // Satellite numbers start at 1 while svIndex starts at 0. An empty record with number 0 also
    // gives index 0, so callers that need to tell the two apart must look at number.
    a->svIndex = n ? n - 1 : 0;
    a->codesOnL2 = v->Read(2);
    a->ura = v->Read(4);
    a->health = v->Read(6);
    a->iodc = v->Read(10);
    a->tgd = v->ReadTwosComplement(8);
    a->toc = v->Read(16);
    a->af2 = v->ReadTwosComplement(8);
    a->af1 = v->ReadTwosComplement(16);
    a->af0 = v->ReadTwosComplement(22);
    a->crs = v->ReadTwosComplement(16);
    a->deltaN = v->ReadTwosComplement(16);
    a->m0 = v->ReadTwosComplement(32);
    a->cuc = v->ReadTwosComplement(16);
    a->e = v->Read(32);
    a->cus = v->ReadTwosComplement(16);
    a->sqrtA = v->Read(32);
    a->toe = v->Read(16);
    a->fitFlag = v->Read(1);
    a->cic = v->ReadTwosComplement(16);
    a->omega0 = v->ReadTwosComplement(32);
    a->cis = v->ReadTwosComplement(16);
    a->i0 = v->ReadTwosComplement(32);
    a->crc = v->ReadTwosComplement(16);
    a->omega = v->ReadTwosComplement(32);
    a->omegaDot = v->ReadTwosComplement(24);
    a->idot = v->ReadTwosComplement(14);
    // These two reads only step over the week fields; without them the source and everything after
    // it would be read from the wrong bits.
    v->Read(1);
    v->Read(10);
    const u32 src = v->Read(2) + 1;
    if (source) *source = src;
    a->aodo = v->Read(5);
    a->l2pFlag = v->Read(1);
    a->reserved4 = v->Read(23);
    a->reserved5 = v->Read(24);
    a->reserved6 = v->Read(24);
    a->reserved7 = v->Read(16);
    a->xevFlag = src == 3 ? 1 : 0;
}

// ---- store -----------------------------------------------------------------------------------

ZrPeEphStore::ZrPeEphStore(u32 kind, ZrPeTimeManager* time, ZrPeAsstPosMgr* asstPos, ZrPeXeoMgr* xeo,
                           ZrSettings* settings, ZrPeClkCalibrateMgr* clkCal)
    : m_uKind(kind),
      m_pTime(time),
      m_pSettings(settings),
      m_pAsstPos(asstPos),
      m_pXeo(xeo),
      m_aRecord(),
      m_auUnhealthyLms(),
      m_uVisLms(0xFFFFFFFFu),
      m_pClkCal(clkCal),
      m_aNvRead(),
      m_aXev() {
    CheckPatch(zrpe_ephmgr_hook);
}

ZrUtlBitBuffer ZrPeEphStore::View(ZrPeEphRecord* r) const {
    ZrUtlBitBuffer b;
    b.Init(r->words, ZRPE_EPH_RECORD_BYTES);
    return b;
}

// The view refers to the record's words and is not a detached copy, so Put through it changes the
// stored orbit. With a null record the satellite's own slot is used, and n must then be in range.
void ZrPeEphStore::GetRecordBits(int n, ZrUtlBitBuffer* view, ZrPeEphRecord* record) {
    ZR_ASSERT(view != nullptr);
    if (record == nullptr) {
        ZR_ASSERT(n >= 1 && n <= kMaxSat);
        record = &m_aRecord[n - 1];
    }
    *view = View(record);
}

u32 ZrPeEphStore::Now() const {
    return m_pTime->m_uCurrentLms;
}

bool ZrPeEphStore::GpsTimeKnown() const {
    return m_pTime->HasTime() && m_pTime->m_state.gpsValid;
}

// Returns the full width of the validity window, centred on toe, so callers compare with half of
// it. QZSS is fixed at 2 hours and XEV at 6 hours, whatever the flag says. For the rest, flag 0
// means 4 hours, and with flag 1 the IODC range selects the length: IODC 240 gives 8 hours, 496
// gives 14 hours, and an unlisted value such as 100 falls through to 6 hours.
uint32_t ZrPeEphStore::GetFitIntervalMs(uint32_t source, uint32_t fitFlag, uint32_t iodc) const {
    if (m_uKind == 3) return 7200000u;
    if (source == 3) return 21600000u;
    if (fitFlag == 0) return 14400000u;
    if (iodc >= 240 && iodc <= 247) return 28800000u;
    if ((iodc >= 248 && iodc <= 255) || iodc == 496) return 50400000u;
    if (iodc >= 497 && iodc <= 503) return 93600000u;
    if (iodc >= 504 && iodc <= 510) return 180000000u;
    if (iodc == 511 || (iodc >= 752 && iodc <= 756)) return 266400000u;
    if (iodc >= 757 && iodc <= 763) return 352800000u;
    if ((iodc >= 764 && iodc <= 767) || (iodc >= 1008 && iodc <= 1010)) return 439200000u;
    if (iodc >= 1011 && iodc <= 1020) return 525600000u;
    return 21600000u;
}

// The margin widens both sides. A 4 hour orbit with a 300000 ms margin passes while the distance
// from toe is below 7200000 + 300000 = 7500000 ms, or 125 minutes. GetEphState applies no such
// margin and is therefore stricter.
bool ZrPeEphStore::IsWithinFit(const ZrPeEph& eph, int32_t dtMs, uint32_t marginMs) const {
    return Abs32(dtMs) < marginMs + GetFitIntervalMs(eph.source, eph.fitFlag, eph.iodc) / 2;
}

// Unpacks a record into SI units and radians; returns 0 if it can't be used. Angles are stored in
// semicircles, hence the factor kPi after the power of two, while toc and toe count 16 second
// steps. The satellite must be in m_present even when the caller passes its own record. Fit and
// age are not checked here. Use out only after a return of 1, because the health exit leaves it
// partly filled.
int ZrPeEphStore::DecodeEph(int n, ZrPeEph* out, int override, ZrPeEphRecord* record) {
    ZR_ASSERT(out != nullptr);
    if (n < 1 || n > kMaxSat || m_present.IsNotMember((u32)n)) return 0;
    ZrUtlBitBuffer v;
    GetRecordBits(n, &v, record);
    const u32 src = Field(&v, kPosSource, 2) + 1;
    // An XEV orbit marked bad is hidden unless override is set. The cross check paths set it so
    // that a suspected satellite can still be compared with a broadcast orbit and cleared again.
    if (src == 3 && override == 0 && m_pXeo->IsSatBad((int)m_uKind, n)) return 0;
    if (Field(&v, kPosNumber, 6) != (u32)n) return 0;
    // Zeroing the whole structure also clears its padding, which BuildBroadcastRecord relies on
    // when it compares two decoded orbits with memcmp.
    memset(out, 0, sizeof *out);
    out->kind = (int32_t)m_uKind;
    out->number = (int8_t)n;
    out->codesOnL2 = Field(&v, kPosL2, 2);
    out->ura = (int32_t)Field(&v, kPosUra, 4);
    out->health = (int32_t)Field(&v, kPosHealth, 6);
    if (((u32)out->health & HealthMask()) != 0 || out->ura == 15) return 0;
    out->iodc = Field(&v, kPosIodc, 10);
    out->tgd = ldexp(SField(&v, kPosTgd, 8), -31);
    out->toc = (int32_t)Field(&v, kPosToc, 16) * 16;
    out->af2 = ldexp(SField(&v, kPosAf2, 8), -55);
    out->af1 = ldexp(SField(&v, kPosAf1, 16), -43);
    out->af0 = ldexp(SField(&v, kPosAf0, 22), -31);
    out->iode = out->iodc & 0xFF;
    out->crs = ldexp(SField(&v, kPosCrs, 16), -5);
    out->deltaN = ldexp(SField(&v, kPosDeltaN, 16), -43) * kPi;
    out->m0 = ldexp(SField(&v, kPosM0, 32), -31) * kPi;
    out->cuc = ldexp(SField(&v, kPosCuc, 16), -29);
    out->e = ldexp(Field(&v, kPosE, 32), -33);
    out->cus = ldexp(SField(&v, kPosCus, 16), -29);
    out->sqrtA = ldexp(Field(&v, kPosSqrtA, 32), -19);
    out->toe = (int32_t)Field(&v, kPosToe, 16) * 16;
    out->fitFlag = Field(&v, kPosFit, 1);
    out->cic = ldexp(SField(&v, kPosCic, 16), -29);
    out->omega0 = ldexp(SField(&v, kPosOmega0, 32), -31) * kPi;
    out->cis = ldexp(SField(&v, kPosCis, 16), -29);
    out->i0 = ldexp(SField(&v, kPosI0, 32), -31) * kPi;
    out->crc = ldexp(SField(&v, kPosCrc, 16), -5);
    out->omega = ldexp(SField(&v, kPosOmega, 32), -31) * kPi;
    out->omegaDot = ldexp(SField(&v, kPosOmegaDot, 24), -43) * kPi;
    out->idot = ldexp(SField(&v, kPosIdot, 14), -43) * kPi;
    out->source = src;
    out->verified = (uint8_t)Field(&v, kPosVerified, 1);
    out->crossChecked = (uint8_t)Field(&v, kPosCrossChecked, 1);
    // Called for its side effect: it may write the week into the satellite's own slot. When v
    // views that slot, the two reads below see the new value; a record supplied by the caller
    // keeps its week unknown.
    if (Field(&v, kPosWeekKnown, 1) == 0) GetEphState(n, Now(), nullptr, nullptr);
    out->weekKnown = (uint8_t)Field(&v, kPosWeekKnown, 1);
    out->week = Field(&v, kPosWeek, 10);
    return 1;
}

// Rebuilds a data word of subframes 1 to 3 from the packed fields, for example subframe 2 word 10
// as case 0x2A. Words 3 to 10 are covered and any other combination returns 0. XEV records are
// refused since their bits were never broadcast.
int ZrPeEphStore::GetSubframeWord(int n, u32* out, int subframe, int word) {
    ZR_ASSERT(out != nullptr);
    if (n < 1 || n > kMaxSat || m_present.IsNotMember((u32)n)) return 0;
    ZrUtlBitBuffer v;
    GetRecordBits(n, &v, nullptr);
    if (Field(&v, kPosNumber, 6) != (u32)n || Field(&v, kPosSource, 2) + 1 == 3) return 0;
    if (Field(&v, kPosWeekKnown, 1) == 0) GetEphState(n, Now(), nullptr, nullptr);
    const u32 iodc = Field(&v, kPosIodc, 10);
    const u32 m0 = Field(&v, kPosM0, 32), e = Field(&v, kPosE, 32), sa = Field(&v, kPosSqrtA, 32);
    const u32 om0 = Field(&v, kPosOmega0, 32), i0 = Field(&v, kPosI0, 32), om = Field(&v, kPosOmega, 32);
    u32 d = 0;
    switch (subframe * 16 + word) {
        case 0x13:
            // Word 3 of subframe 1 carries the week, so it cannot be built until the week has been
            // resolved.
            if (Field(&v, kPosWeekKnown, 1) == 0) return 0;
            d = Field(&v, kPosWeek, 10) << 14 | Field(&v, kPosL2, 2) << 12 | Field(&v, kPosUra, 4) << 8 |
                Field(&v, kPosHealth, 6) << 2 | iodc >> 8;
            break;
        case 0x14:
            d = Field(&v, kPosL2p, 1) << 23 | Field(&v, kPosRes4, 23);
            break;
        case 0x15:
            d = Field(&v, kPosRes5, 24);
            break;
        case 0x16:
            d = Field(&v, kPosRes6, 24);
            break;
        case 0x17:
            d = Field(&v, kPosRes7, 16) << 8 | Field(&v, kPosTgd, 8);
            break;
        case 0x18:
            d = (iodc & 0xFF) << 16 | Field(&v, kPosToc, 16);
            break;
        case 0x19:
            d = Field(&v, kPosAf2, 8) << 16 | Field(&v, kPosAf1, 16);
            break;
        case 0x1A:
            // The 22 clock bias bits sit at the top of the 24 data bits; the two bits below them
            // are left at zero, as they are in words 0x2A and 0x3A.
            d = Field(&v, kPosAf0, 22) << 2;
            break;
        case 0x23:
            d = (iodc & 0xFF) << 16 | Field(&v, kPosCrs, 16);
            break;
        case 0x24:
            // A 32 bit parameter is split over two words: its upper 8 bits follow the 16 bit field
            // here and its lower 24 bits fill the next word.
            d = Field(&v, kPosDeltaN, 16) << 8 | m0 >> 24;
            break;
        case 0x25:
            d = m0 & 0xFFFFFF;
            break;
        case 0x26:
            d = Field(&v, kPosCuc, 16) << 8 | e >> 24;
            break;
        case 0x27:
            d = e & 0xFFFFFF;
            break;
        case 0x28:
            d = Field(&v, kPosCus, 16) << 8 | sa >> 24;
            break;
        case 0x29:
            d = sa & 0xFFFFFF;
            break;
        case 0x2A:
            d = Field(&v, kPosToe, 16) << 8 | Field(&v, kPosFit, 1) << 7 | Field(&v, kPosAodo, 5) << 2;
            break;
        case 0x33:
            d = Field(&v, kPosCic, 16) << 8 | om0 >> 24;
            break;
        case 0x34:
            d = om0 & 0xFFFFFF;
            break;
        case 0x35:
            d = Field(&v, kPosCis, 16) << 8 | i0 >> 24;
            break;
        case 0x36:
            d = i0 & 0xFFFFFF;
            break;
        case 0x37:
            d = Field(&v, kPosCrc, 16) << 8 | om >> 24;
            break;
        case 0x38:
            d = om & 0xFFFFFF;
            break;
        case 0x39:
            d = Field(&v, kPosOmegaDot, 24);
            break;
        case 0x3A:
            d = (iodc & 0xFF) << 16 | Field(&v, kPosIdot, 14) << 2;
            break;
        default:
            return 0;
    }
    *out = (d & 0xFFFFFF) << 6;
    return 1;
}

// Solves Kepler's equation by the fixed point step E = m + e*sin(E), since E - d reduces to
// exactly that. The error shrinks by about a factor e per pass, so with e = 0.01 a few passes are
// enough. The packed field allows e up to nearly 0.5, where 20 passes may not reach 1e-8 rad; then
// the last estimate is stored and 0 is returned.
int ZrPeEphStore::Kepler(double m, double e, double* ecc) {
    double E = m;
    for (int i = 0; i < 20; i++) {
        const double d = E - m - e * sin(E);
        E = E - d;
        if (fabs(d) < 1e-8) {
            *ecc = E;
            return 1;
        }
    }
    ZR_LOG(6, "ZrPeEphMgr::Kepler did not converge in %d iterations\n", 20);
    *ecc = E;
    return 0;
}

// Evaluates the broadcast orbit model in the Earth-fixed frame. clockMs is the time since toc and
// orbitMs the time since toe, both signed, so an orbit whose toe lies ahead has a negative
// orbitMs. clkDrift is not written; callers that read it must set it themselves.
int ZrPeEphStore::ComputeSatPos(const ZrPeEph& eph, int32_t clockMs, int32_t orbitMs, const double* transit,
                                ZrPeSatState* out) {
    ZR_ASSERT(out != nullptr);
    const double tk = orbitMs / 1000.0;
    const double dt = clockMs / 1000.0;
    const double a = eph.sqrtA * eph.sqrtA;
    const double n = sqrt(kMu / (a * a * a)) + eph.deltaN;
    const double m = eph.m0 + n * tk;
    double E;
    if (!Kepler(m, eph.e, &E)) {
        // An orbit that cannot be solved is also taken out of the store, so later queries do not
        // run into it again. The kind and number tests keep a foreign or empty orbit from removing
        // some other satellite.
        if ((u32)eph.kind == m_uKind && eph.number >= 1 && eph.number <= kMaxSat)
            m_present.Remove((u32)eph.number);
        return 0;
    }
    const double sE = sin(E), cE = cos(E);
    // The clock bias in seconds is the polynomial about toc, plus the relativistic term of the
    // eccentric orbit, minus the group delay.
    out->clkBias = eph.af0 + eph.af1 * dt + eph.af2 * dt * dt + kRelF * eph.e * eph.sqrtA * sE - eph.tgd;

    // atan2 keeps the quadrant of the true anomaly, which a plain arc cosine would lose for the
    // second half of the orbit.
    const double nu = atan2(sqrt(1.0 - eph.e * eph.e) * sE, cE - eph.e);
    const double phi = nu + eph.omega;
    const double s2 = sin(2.0 * phi), c2 = cos(2.0 * phi);
    const double u = phi + eph.cus * s2 + eph.cuc * c2;
    const double r = a * (1.0 - eph.e * eph.e) / (1.0 + eph.e * cos(nu)) + eph.crs * s2 + eph.crc * c2;
    const double i = eph.i0 + eph.idot * tk + eph.cic * c2 + eph.cis * s2;
    const double tt = transit ? *transit : 0.0;
    // The transit time turns the frame by the Earth's rotation during the signal's flight. For
    // 0.075 s that is about 5.5e-6 rad, or some 145 m at orbit height. A null transit leaves the
    // position in the frame at transmission.
    const double om = eph.omega0 + (eph.omegaDot - kOmegaE) * (tk + tt) - kOmegaE * eph.toe;

    const double xp = r * cos(u), yp = r * sin(u);
    const double so = sin(om), co = cos(om), si = sin(i), ci = cos(i);
    out->x = xp * co - yp * ci * so;
    out->y = xp * so + yp * ci * co;
    out->z = yp * si;

    // The velocity is derived analytically from the angular momentum of the Kepler orbit, with the
    // rotation of the node and the inclination rate added below. The rates of the small harmonic
    // corrections are not included.
    const double h = sqrt(kMu * a * (1.0 - eph.e * eph.e));
    const double vxp = -(kMu / h) * (sin(u) + eph.e * sin(eph.omega));
    const double vyp = (kMu / h) * (cos(u) + eph.e * cos(eph.omega));
    const double k = eph.omegaDot - kOmegaE;
    out->vx = vxp * co - vyp * ci * so - k * out->y + eph.idot * out->z * so;
    out->vy = vxp * so + vyp * ci * co + k * out->x - eph.idot * out->z * co;
    out->vz = vyp * si + eph.idot * yp * ci;
    out->kind = eph.kind;
    return 1;
}

// Moves the reference time by dt seconds in either direction and carries into the week. A negative
// dt works through unsigned wraparound as long as the resulting time is not below zero.
// BuildBroadcastRecord uses the result for a coarse comparison of two orbits.
void ZrPeEphStore::PropagateEph(ZrPeEph* eph, int32_t dt) {
    ZR_ASSERT(eph != nullptr);
    const u32 total = eph->week * 604800u + (u32)eph->toe + (u32)dt;
    const int32_t oldToe = eph->toe;
    eph->week = total / 604800u;
    eph->toe = (int32_t)(total % 604800u);
    const int32_t delta = eph->toe - oldToe;
    // omega0 refers to the start of the week, so the Earth rate matters only when the week
    // changes. Within one week delta equals dt and that term vanishes; from toe 600000 with dt
    // 7200 the new toe is 2400, and delta - dt is -604800, one whole week of rotation.
    eph->omega0 = zrpe_remainder(eph->omega0 + eph->omegaDot * delta + kOmegaE * (delta - dt), kTwoPi, 1);
    const double a = eph->sqrtA * eph->sqrtA;
    eph->m0 = zrpe_remainder(eph->m0 + sqrt(kMu / (a * a * a)) * dt, kTwoPi, 1);
}

// Quick visibility figure from a circular orbit of fixed radius, without solving Kepler's
// equation. s approximates the cosine of the angle at the Earth's centre between user and
// satellite, and 0.24 is its value at the horizon. The result is not a true elevation: directly
// overhead, s = 1 gives about 68. Its sign is the useful part.
int8_t ZrPeEphStore::QuickElevation(const ZrPeEph& eph, double t, const ZrPeEcef& user) {
    const double R = 2.65607e7;
    const double u = eph.m0 + (0.00014585 + eph.deltaN) * t + eph.omega;
    const double om = eph.omega0 - kOmegaE * (t + eph.toe);
    const double cu = cos(u), su = sin(u), co = cos(om), so = sin(om), ci = cos(eph.i0), si = sin(eph.i0);
    const double x = R * (cu * co - su * ci * so), y = R * (cu * so + su * ci * co), z = R * su * si;
    const double s = (x * user.x + y * user.y + z * user.z) / 1.6912e14;
    int el = zrutl_round((s - 0.24) * 90.0);
    if (el > 90) el = 90;
    if (el < -90) el = -90;
    return (int8_t)el;
}

// Returns toe minus lms in milliseconds, positive while toe is still ahead. Callers negate it to
// get the time since toe. The signed difference of two u32 counters stays correct across a counter
// wrap.
int32_t ZrPeEphStore::GetLmsOfToe(const ZrPeEph& eph, uint32_t lms) const {
    // With an unknown week the modulus is 1 instead of 1024, so the week number carries no
    // information and only the time of week counts.
    ZrPeGpsTimeMod g = {(u32)eph.toe * 1000u, eph.weekKnown ? eph.week : 0u, eph.weekKnown ? 1024u : 1u};
    u32 toeLms = 0;
    m_pTime->GetLmsFromGpsTime(&toeLms, g);
    return (int32_t)(toeLms - lms);
}

// Returns 0 when both orbits agree now, 1 when they differ and 2 when no comparison is possible,
// because one is outside its fit or cannot be solved. Callers must not treat 2 as disagreement.
// The order matters: only a gets a calibrated clock week.
int ZrPeEphStore::CompareEphs(const ZrPeEph& a, const ZrPeEph& b) {
    const u32 now = Now();
    const ZrPeEph* e[2] = {&a, &b};
    ZrPeSatState st[2];
    for (int i = 0; i < 2; i++) {
        const int32_t orbit = -GetLmsOfToe(*e[i], now);
        if (!IsWithinFit(*e[i], orbit, 300000)) return 2;
        ZrPeGpsTimeMod toc = {(u32)e[i]->toc * 1000u, e[i]->weekKnown ? e[i]->week : 0u,
                              e[i]->weekKnown ? 1024u : 1u};
        // The clock terms of a may have been replaced by calibrated ones, whose toc belongs to its
        // own week and not to the week of toe. A calibration week of 0 means none, and the orbit's
        // week is used.
        if (i == 0 && m_pClkCal != nullptr) {
            const u32 w = m_pClkCal->GetCalibWeek((int)a.kind, a.number);
            if (w != 0) toc = {(u32)a.toc * 1000u, w, 0};
        }
        u32 tocLms = 0;
        m_pTime->GetLmsFromGpsTime(&tocLms, toc);
        // Both orbits are evaluated for the same instant, so the flight time would turn both
        // positions alike and is left at zero.
        const double zero = 0.0;
        st[i].clkDrift = 0.0;
        if (!ComputeSatPos(*e[i], (int32_t)(now - tocLms), orbit, &zero, &st[i])) return 2;
    }
    const double dx = st[0].x - st[1].x, dy = st[0].y - st[1].y, dz = st[0].z - st[1].z;
    // The limit is 500 m, squared to avoid a root. The clock limit that follows is 100 m of range,
    // about 334 ns.
    if (dx * dx + dy * dy + dz * dz >= 250000.0) return 1;
    if (fabs(st[0].clkBias - st[1].clkBias) * 299792458.0 >= 100.0) return 1;
    return 0;
}

// Returns 0 for a usable orbit, 1 outside its fit, 2 when absent or an XEV orbit marked bad, 3
// without GPS time, 5 for a bad or mismatching number and 6 when unhealthy or with URA 15. Source
// and refTime are filled before the later checks, so they can be set even when the result is 1, 5
// or 6. On the earlier exits they stay zero.
int ZrPeEphStore::GetEphState(int n, uint32_t lms, double* refTime, u32* source) {
    if (refTime) *refTime = 0.0;
    if (source) *source = 0;
    if (n < 1 || n > kMaxSat) return 5;
    if (m_present.IsNotMember((u32)n)) return 2;
    if (!GpsTimeKnown()) return 3;
    ZrUtlBitBuffer v;
    GetRecordBits(n, &v, nullptr);
    const u32 src = Field(&v, kPosSource, 2) + 1;
    if (src == 3 && m_pXeo->IsSatBad((int)m_uKind, n)) return 2;
    const u32 weekKnown = Field(&v, kPosWeekKnown, 1), week = Field(&v, kPosWeek, 10);
    const u32 toe = Field(&v, kPosToe, 16) * 16;
    if (refTime && weekKnown) *refTime = (double)(week + 1024) * 604800.0 + toe;
    if (source) *source = src;
    if (Field(&v, kPosNumber, 6) != (u32)n) return 5;
    if ((Field(&v, kPosHealth, 6) & HealthMask()) != 0 || Field(&v, kPosUra, 4) == 15) return 6;
    ZrPeGpsTimeMod g = {toe * 1000u, weekKnown ? week : 0u, weekKnown ? 1024u : 1u};
    u32 toeLms = 0;
    m_pTime->GetLmsFromGpsTime(&toeLms, g);
    const int32_t dt = (int32_t)(toeLms - lms);
    const u32 fit = GetFitIntervalMs(src, Field(&v, kPosFit, 1), Field(&v, kPosIodc, 10));
    // dt is toe minus lms, and half the fit itself already counts as outside: a 4 hour orbit is
    // refused at exactly 7200000 ms.
    if (Abs32(dt) >= fit / 2) return 1;
    // An orbit close enough to toe has only one possible week, so it is worked out once and
    // stored. At 603000000 ms of the week with toe 5400000 ms ahead, the sum 608400000 passes
    // 604799999 and toe belongs to the next week. Doing this before the fit check could store a
    // wrong week.
    if (!weekKnown) {
        ZrPeGpsTime t;
        if (m_pTime->LmsToGps(lms, &t) != 0xFFFFFFFFu) {
            s32 w = t.week;
            const s64 at = (s64)t.msOfWeek + dt;
            if (at < 0) w -= 1;
            if (at > 604799999) w += 1;
            Put(&v, kPosWeekKnown, 1, 1);
            Put(&v, kPosWeek, (u32)w & 0x3FF, 10);
        }
    }
    return 0;
}

// source is written whenever a record exists, even if the orbit turns out to be unusable and 0 is
// returned. GetEphSource asserts the number, so n must be in range here, whereas GetEphState
// tolerates a bad one.
int ZrPeEphStore::HasValidEph(int n, u32* source, uint32_t lms) {
    u32 s = 0;
    if (!GetEphSource(n, &s)) return 0;
    if (source) *source = s;
    return GetEphState(n, lms, nullptr, nullptr) == 0 ? 1 : 0;
}

// Tells SetDataSubFrmMeas that no new subframes are needed. The orbit must still be inside its fit
// two hours from now, which for a 4 hour fit means toe is still ahead. A broadcast orbit must also
// be verified, and an XEV orbit never qualifies, so live data can replace it.
int ZrPeEphStore::IsEphLongValid(int n) {
    u32 src = 0;
    if (GetEphState(n, Now() + 7200000u, nullptr, &src) != 0) return 0;
    return src == 2 || (src == 1 && m_verified.IsMember((u32)n)) ? 1 : 0;
}

int ZrPeEphStore::GetEphSource(int n, u32* source) {
    ZR_ASSERT(source != nullptr);
    ZR_ASSERT(n >= 1 && n <= kMaxSat);
    if (m_present.IsNotMember((u32)n)) return 0;
    ZrUtlBitBuffer v;
    GetRecordBits(n, &v, nullptr);
    *source = Field(&v, kPosSource, 2) + 1;
    return 1;
}

int ZrPeEphStore::GetAsstEph(int n, ZrAsstEph* out, u32* source) {
    ZR_ASSERT(out != nullptr);
    if (GetEphState(n, Now(), nullptr, nullptr) != 0) return 0;
    ZrUtlBitBuffer v;
    GetRecordBits(n, &v, nullptr);
    u32 num = 0, src = 0;
    ReadRecord(&v, &num, &src, out);
    out->svIndex = (u32)(n - 1);
    if (source) *source = src;
    return 1;
}

int ZrPeEphStore::GetSatState(int n, int32_t clockMs, int32_t orbitMs, double transit, ZrPeSatState* out) {
    ZrPeEph e;
    if (!DecodeEph(n, &e, 0, nullptr)) return 0;
    return ComputeSatPos(e, clockMs, orbitMs, &transit, out);
}

// Answers are cached per satellite for one window of up to 999 ms, starting at the first query.
// Within a window a repeated call returns the earlier answer even if user or eph differ. Failures
// caused by missing time or an undecodable record are not cached and are tried again next time.
bool ZrPeEphStore::IsVisible(int n, uint32_t lms, const ZrPeEcef& user, const ZrPeEph* eph) {
    // All ones marks that no window has started, as after ClearSets.
    if (m_uVisLms == 0xFFFFFFFFu) {
        m_uVisLms = lms;
    } else if (Abs32((s32)(lms - m_uVisLms)) > 999) {
        m_visChecked.Clear();
        m_visible.Clear();
        m_uVisLms = lms;
    } else if (m_visChecked.IsMember((u32)n)) {
        return m_visible.IsMember((u32)n);
    }
    if (!GpsTimeKnown()) return false;
    ZrPeEph own;
    if (eph == nullptr) {
        if (!DecodeEph(n, &own, 0, nullptr)) return false;
        eph = &own;
    }
    const int32_t tk = -GetLmsOfToe(*eph, lms);
    bool visible = false;
    if (IsWithinFit(*eph, tk, 300000) && QuickElevation(*eph, (double)(tk / 1000), user) >= 0) {
        visible = true;
        m_visible.Insert((u32)n);
    }
    m_visChecked.Insert((u32)n);
    return visible;
}

// dflt is returned only when no assisted position is available; with a position the orbit decides.
bool ZrPeEphStore::IsVisibleFromAsstPos(int n, uint32_t lms, const ZrPeEph* eph, bool dflt) {
    ZrPeEcef user;
    if (m_pAsstPos == nullptr || !m_pAsstPos->GetEcef(&user)) return dflt;
    return IsVisible(n, lms, user, eph);
}

// Entries older than an hour are dropped here, on reading, so code that looks at m_unhealthy
// directly may still see expired ones.
ZrUtlSet96 ZrPeEphStore::GetUnhealthySet() {
    const u32 now = Now();
    for (int n = 1; n <= kMaxSat; n++)
        if (m_unhealthy.IsMember((u32)n) && Abs32((s32)(now - m_auUnhealthyLms[n - 1])) > 3600000u)
            m_unhealthy.Remove((u32)n);
    return m_unhealthy;
}

// Adds to the sets passed in without clearing them, so a caller can accumulate over several
// stores.
ZrUtlSet96 ZrPeEphStore::GetValidSvSet(ZrUtlSet96* broadcast, ZrUtlSet96* assisted, ZrUtlSet96* xev) {
    ZrUtlSet96 sets[3];
    for (int n = 1; n <= kMaxSat; n++) {
        u32 src = 0;
        if (m_present.IsMember((u32)n) && GetEphState(n, Now(), nullptr, &src) == 0 && src >= 1 && src <= 3)
            sets[src - 1].Insert((u32)n);
    }
    if (broadcast) broadcast->UnionWith(sets[0]);
    if (assisted) assisted->UnionWith(sets[1]);
    if (xev) xev->UnionWith(sets[2]);
    return sets[0] | sets[1] | sets[2];
}

// Works on the separate XEV copies, so ages are available even after a broadcast orbit has taken
// the main slot. Ages are seconds since toe and negative while toe is ahead. 0x7FFFFFFF means
// unknown; entries of satellites without an XEV copy are left untouched, so the caller should
// preset the arrays.
int ZrPeEphStore::GetXeoEphAges(ZrUtlSet96* set, s32* ages, s32* calib) {
    ZR_ASSERT(set != nullptr);
    set->Clear();
    if (!GpsTimeKnown()) return 0;
    for (int n = 1; n <= kMaxSat; n++) {
        if (m_xevSet.IsNotMember((u32)n)) continue;
        if (ages) ages[n - 1] = 0x7FFFFFFF;
        if (calib) calib[n - 1] = 0x7FFFFFFF;
        ZrPeEph e;
        if (!DecodeEph(n, &e, 0, &m_aXev[n - 1])) continue;
        const int32_t dt = -GetLmsOfToe(e, Now());
        if (!IsWithinFit(e, dt, 300000)) continue;
        set->Insert((u32)n);
        if (ages) ages[n - 1] = dt / 1000;
        if (calib && m_pClkCal != nullptr) {
            const s32 c = m_pClkCal->GetCalibAge((int)m_uKind, n);
            if (c > 0) calib[n - 1] = c;
        }
    }
    return set->Count();
}

// Same scheme as GetXeoEphAges, but over the copies kept by Deserialize.
int ZrPeEphStore::GetBroadcastEphAges(ZrUtlSet96* set, s32* ages) {
    ZR_ASSERT(set != nullptr);
    set->Clear();
    if (!GpsTimeKnown()) return 0;
    for (int n = 1; n <= kMaxSat; n++) {
        if (m_nvRead.IsNotMember((u32)n)) continue;
        if (ages) ages[n - 1] = 0x7FFFFFFF;
        ZrPeEph e;
        if (!DecodeEph(n, &e, 0, &m_aNvRead[n - 1])) continue;
        const int32_t dt = -GetLmsOfToe(e, Now());
        if (!IsWithinFit(e, dt, 300000)) continue;
        set->Insert((u32)n);
        if (ages) ages[n - 1] = dt / 1000;
    }
    return set->Count();
}

// Checks the source first, so a broadcast or assisted record that has meanwhile taken the slot
// survives.
void ZrPeEphStore::DropXeoEph(int n) {
    ZR_ASSERT(n >= 1 && n <= kMaxSat);
    ZrUtlBitBuffer v;
    GetRecordBits(n, &v, nullptr);
    if (m_present.IsMember((u32)n) && Field(&v, kPosSource, 2) + 1 == 3) m_present.Remove((u32)n);
}

void ZrPeEphStore::ClearSets() {
    m_present.Clear();
    m_unhealthy.Clear();
    m_verified.Clear();
    m_visChecked.Clear();
    m_visible.Clear();
    m_uVisLms = 0xFFFFFFFFu;
}

// Stores an assistance record unless a better one is held. A lower source number wins: a valid
// broadcast orbit (1) refuses an assisted one (2), while an equal source replaces. A stored orbit
// that is no longer valid never blocks a new one. Returns 1 only if the main slot was written.
int ZrPeEphStore::SetAsstEph(const ZrAsstEph* rec, u32 source) {
    ZR_ASSERT(rec != nullptr);
    if ((rec->health & HealthMask()) != 0 || (rec->ura & 0xF) == 15 || (rec->svIndex & 0xFF) > 31) return 0;
    const int n = (int)(rec->svIndex & 0xFF) + 1;
    // The XEV copy is kept even if the main slot is refused below, so GetXeoEphAges can still
    // report it. The flag also overrides the caller's source.
    if (rec->xevFlag != 0) {
        m_xevSet.Insert((u32)n);
        ZrUtlBitBuffer xv = View(&m_aXev[n - 1]);
        WriteRecord((u32)n, 3, rec, &xv);
        source = 3;
    }
    ZR_ASSERT(source >= 1 && source <= 3);
    u32 cur = 0;
    if (GetEphState(n, Now(), nullptr, &cur) == 0 && cur < source) return 0;
    ZrAsstEph r = *rec;
    if (m_uKind == 0 && m_pSettings != nullptr && m_pSettings->qaSat1 != 0 && source == 3) {
        const u32 idx = r.svIndex & 0xFF;
        const s32 id = idx <= 31 ? (s32)idx + 1 : 0;
        const s32 a = (s16)m_pSettings->qaSat1, b = (s16)m_pSettings->qaSat2;
        if (id != 0 && (id == a || id == b)) {
            const u32 dist = m_pSettings->qaError;
            // One af0 step is 2^-31 s, which light covers in 0.1396 m, so the metres in qaError
            // become af0 steps: 1000 m gives 7163. Only the main record is shifted; the XEV copy
            // was written before this.
            const s32 add = (s32)(dist / 0.13960174191743135);
            r.af0 = (s32)((u32)r.af0 + (u32)add);
            if (!m_xevErrorLogged.IsMember((u32)a) && !m_xevErrorLogged.IsMember((u32)b)) {
                ZR_LOG(5, "\aXEV error: SVID {%d,%d} %dkm\n", (int)a, (int)b, (int)(dist / 1000));
                if (a >= 0 && a < 96) m_xevErrorLogged.Insert((u32)a);
                if (b >= 0 && b < 96) m_xevErrorLogged.Insert((u32)b);
            }
        }
    }
    ZrUtlBitBuffer v = View(&m_aRecord[n - 1]);
    WriteRecord((u32)n, source, &r, &v);
    m_present.Insert((u32)n);
    // The cached visibility came from the previous orbit, so it must be worked out again.
    m_visChecked.Remove((u32)n);
    m_visible.Remove((u32)n);
    // WriteRecord left the week unknown; this call fills it in if it can, so that the record goes
    // to NVRAM with its week.
    GetEphState(n, Now(), nullptr, nullptr);
    SerializeEph(n, nullptr);
    return 1;
}

// Expects the XEV orbit as a and the broadcast orbit as b; any other pairing does nothing.
// Disagreement marks the satellite bad and agreement clears an earlier mark, while a result of 2
// leaves the mark as it is.
void ZrPeEphStore::XevCrossCheck(const ZrPeEph& a, const ZrPeEph& b) {
    if (a.source != 3 || b.source != 1 || (u32)a.kind != m_uKind || (u32)b.kind != m_uKind ||
        a.number != b.number)
        return;
    const int n = a.number;
    const int r = CompareEphs(a, b);
    if (r == 1) {
        if (!m_pXeo->IsSatBad((int)m_uKind, n)) m_pXeo->MarkSatBad((int)m_uKind, n);
        DropXeoEph(n);
        ZR_LOG(6, "suspected Xev (%s,%d)\n", zrpe_eph_kind_name(m_uKind), n);
    } else if (r == 0 && m_pXeo->IsSatBad((int)m_uKind, n)) {
        m_pXeo->ClearSatBad((int)m_uKind, n);
        ZR_LOG(6, "rehabilitate the suspected XEV(%s,%d)!\n", zrpe_eph_kind_name(m_uKind), n);
    }
}

// ---- NVRAM -----------------------------------------------------------------------------------

void ZrPeEphStore::SerializeEph(int n, ZrUtlNvSink* sink) {
    if (n < 1 || n > kMaxSat || m_present.IsNotMember((u32)n)) return;
    if (!zrutl_slog_is_enabled(sink)) return;
    ZrUtlSlogCodec c;
    c.Init(ZRPE_EPH_NV_TYPE, ZRPE_EPH_NV_VERSION);
    // The constellation byte ahead of the words belongs to the current format version. Deserialize
    // expects it there and allows for one extra byte.
    zrutl_slog_write_u8(&c, (u8)m_uKind);
    for (u32 i = 0; i < ZRPE_EPH_RECORD_WORDS; i++) zrutl_slog_write_u32(&c, m_aRecord[n - 1].words[i]);
    if (sink) ZR_LOG(6, "Write NVRAM Ephemeris(%s,%d)\n", zrpe_eph_kind_name(m_uKind), n);
    c.Emit(sink);
}

void ZrPeEphStore::Serialize(bool force, ZrUtlNvSink* sink, const ZrUtlSet96* sources) {
    ZrUtlSet96 allowed;
    if (sources) {
        allowed = *sources;
    } else {
        allowed.Insert(1);
        allowed.Insert(2);
        allowed.Insert(3);
    }
    for (int n = 1; n <= kMaxSat; n++) {
        ZrUtlBitBuffer v;
        GetRecordBits(n, &v, nullptr);
        const u32 src = Field(&v, kPosSource, 2) + 1;
        // Without force only records with a resolved week are written, because after a restart an
        // unknown week could not be told from an old one.
        if ((force || Field(&v, kPosWeekKnown, 1) == 1) && allowed.IsMember(src)) SerializeEph(n, sink);
    }
}

// Returns the satellite number when the record belongs to this store, or 0 when it is refused. In
// mode 0 an orbit already present is kept and its number is still returned. Mode 1 replaces it,
// marks it verified and runs the cross check and clock calibration.
int ZrPeEphStore::Deserialize(ZrUtlSlogCodec* c, int mode) {
    ZR_ASSERT(c != nullptr);
    ZR_ASSERT(c->type == ZRPE_EPH_NV_TYPE);
    const u32 ver = c->version;
    if (ver < 5 || ver > 8) return 0;
    // A stored record must hold exactly its fields: a short or long one is damaged.
    const u32 need = ZRPE_EPH_RECORD_BYTES + (ver == 8 ? 1u : 0u);
    // The cursor is tested first, since otherwise the unsigned difference could wrap.
    if (c->cursor > c->length || (u32)(c->length - c->cursor) != need) return 0;
    u32 kind = 0;
    if (ver == 8) kind = zrutl_slog_read_u8(c);
    ZrPeEphRecord rec;
    for (u32 i = 0; i < ZRPE_EPH_RECORD_WORDS; i++) rec.words[i] = zrutl_slog_read_u32(c);
    u32 n = 0;
    // Version 7 starts with a 7 bit satellite id, in which 66 to 70 are QZSS, so id 67 becomes
    // satellite 2 of kind 3. Versions 5 and 6 have the 6 bit number and no constellation, which
    // leaves kind at 0 for GPS.
    if (ver == 7) {
        const u32 id = rec.words[0] >> 25;
        if (id >= 1 && id <= 32) {
            n = id;
        } else if (id >= 66 && id <= 70) {
            kind = 3;
            n = id - 65;
        } else {
            return 0;
        }
    } else {
        n = rec.words[0] >> 26;
    }
    if (kind != m_uKind || n == 0 || n > (u32)kMaxSat) return 0;
    if (mode == 0 && m_present.IsMember(n)) return (int)n;
    // The old orbit has to be decoded before its slot is overwritten. Override is set so that an
    // XEV orbit marked bad can still take part in the cross check.
    ZrPeEph old;
    const bool oldOk = mode == 1 && DecodeEph((int)n, &old, 1, nullptr);
    if (ver == 7) {
        // The rewritten 7 bit number has a leading zero because n is at most 32. Shifting the
        // whole record left by one bit drops that zero and lines up every later field with the
        // current layout; the last spare bit becomes 0.
        rec.words[0] = (rec.words[0] & 0x01FFFFFFu) | (n << 25);
        for (u32 i = 0; i < ZRPE_EPH_RECORD_WORDS; i++)
            rec.words[i] = (rec.words[i] << 1) | (i + 1 < ZRPE_EPH_RECORD_WORDS ? rec.words[i + 1] >> 31 : 0);
    }
    m_aRecord[n - 1] = rec;
    m_present.Insert(n);
    m_visChecked.Remove(n);
    m_visible.Remove(n);
    if (mode == 1) m_verified.Insert(n);
    ZrPeEph neu;
    if (oldOk && DecodeEph((int)n, &neu, 0, nullptr)) XevCrossCheck(old, neu);
    ApplyStoredCalibration((int)n, mode);
    m_nvRead.Insert(n);
    // Taken after the calibration, so the copy holds the same clock terms as the main slot.
    m_aNvRead[n - 1] = m_aRecord[n - 1];
    ZR_LOG(6, "Read NVRAM Ephemeris(%s,%d)\n", zrpe_eph_kind_name(m_uKind), (int)n);
    return (int)n;
}

// A stored XEV orbit gets the newer broadcast clock terms when they are recent enough.
void ZrPeEphStore::ApplyStoredCalibration(int n, int mode) {
    if (mode != 1 || m_pClkCal == nullptr || !GpsTimeKnown()) return;
    ZrAsstEph rec;
    u32 src = 0;
    if (!GetAsstEph(n, &rec, &src) || src != 3) return;
    // All ones means the current time is not set, so the reference time of the time manager is
    // used instead.
    const u32 lms = m_pTime->m_uCurrentLms != 0xFFFFFFFFu ? m_pTime->m_uCurrentLms : m_pTime->m_state.refLms;
    ZrPeGpsTime g;
    m_pTime->LmsToGps(lms, &g);
    const u32 now = (u32)g.week * 604800u + g.msOfWeek / 1000u;
    const u32 timeA = m_pXeo != nullptr ? m_pXeo->GetTimeA((int)m_uKind) : 0;
    if (!m_pClkCal->ApplyCalibrationParameters((int)m_uKind, &rec, now, now - timeA)) return;
    ZrUtlBitBuffer v = View(&m_aRecord[n - 1]);
    // WriteRecord clears these four fields, so they are read first and put back afterwards.
    // Otherwise a calibrated orbit would lose its week and its check results.
    v.Seek(kPosWeekKnown);
    const u32 weekKnown = v.Read(1), week = v.Read(10);
    v.Seek(kPosVerified);
    const u32 verified = v.Read(1), crossChecked = v.Read(1);
    WriteRecord((u32)n, 3, &rec, &v);
    Put(&v, kPosWeekKnown, weekKnown, 1);
    Put(&v, kPosWeek, week, 10);
    Put(&v, kPosVerified, verified, 1);
    Put(&v, kPosCrossChecked, crossChecked, 1);
}

// ---- manager ---------------------------------------------------------------------------------

ZrPeEphMgr::ZrPeEphMgr(u32 kind, ZrPeTimeManager* time, ZrSettings* settings, ZrPeAsstPosMgr* asstPos,
                       ZrPeRangeAidGen* rangeAid, ZrPeAlmMgr* alm, ZrPeXeoMgr* xeo,
                       ZrPeClkCalibrateMgr* clkCal)
    : ZrPeEphStore(kind, time, asstPos, xeo, settings, clkCal),
      m_aBuf(),
      m_aStitch(),
      m_bChanged(0),
      m_pRangeAid(rangeAid),
      m_pAlm(alm) {
    CheckPatch(zrpe_ephmgr_hook);
    // The slots number kBuffers while the keys run over satellites, so a slot is borrowed and may
    // pass to another satellite through TakeSlot.
    m_bufArr.Init(m_aBuf, sizeof(ZrPeEphSubframeBuf), 1, m_aBufMap, kMaxSat, m_aBufOrder, kBuffers);
    m_stitchArr.Init(m_aStitch, sizeof(ZrPeEphStitchMgr), 1, m_aStitchMap, kMaxSat, m_aStitchOrder, kBuffers);
}

int ZrPeEphMgr::SetAsstEph(const ZrAsstEph* record, u32 source) {
    if (!ZrPeEphStore::SetAsstEph(record, source)) return 0;
    ZrPeEph e;
    const int n = (int)(record->svIndex & 0xFF) + 1;
    // The almanac is updated from the stored record rather than from the input, so it gets what
    // passed DecodeEph.
    if (m_pAlm != nullptr && DecodeEph(n, &e, 0, nullptr)) m_pAlm->SetAlmanacFromEph(e);
    return 1;
}

ZrUtlSet96 ZrPeEphMgr::GetValidSvSet(ZrUtlSet96* broadcast, ZrUtlSet96* assisted, ZrUtlSet96* xev) {
    ZR_ASSERT(m_uKind == 0 || m_uKind == 3);
    ZrUtlSet96 sets[3];
    ZrPeEphStore::GetValidSvSet(&sets[0], &sets[1], &sets[2]);
    // Moves QZSS satellites 1 to 5 to ids 66 to 70, the numbering SetDataSubFrmMeas also takes;
    // the three shifts add up to 65.
    if (m_uKind == 3)
        for (int i = 0; i < 3; i++) sets[i] = ((sets[i] << 31) << 31) << 3;
    if (broadcast) broadcast->UnionWith(sets[0]);
    if (assisted) assisted->UnionWith(sets[1]);
    if (xev) xev->UnionWith(sets[2]);
    return sets[0] | sets[1] | sets[2];
}

// Reading clears the flag, so there can be only one consumer. InvalidateEph sets it.
int ZrPeEphMgr::TakeEphChanged() {
    const int c = m_bChanged;
    m_bChanged = 0;
    return c;
}

void ZrPeEphMgr::LogEphStatus(u32 code) {
    if (!zrutl_log_enabled(code)) return;
    u32 mask[3] = {0, 0, 0};
    ZrUtlArrayIter it;
    it.Init(m_stitchArr);
    while (it.HasNext()) {
        const u32 n = it.Next();
        const ZrPeEphStitchMgr* s = FindStitch((int)n);
        // Each mask covers one subframe, with satellite n at bit n - 1.
        for (int k = 0; k < 3; k++)
            if (s->ChainChecked() & (1u << k)) mask[k] |= 1u << (n - 1);
    }
    zrutl_log->Printf(code, "ZR101 %08lx %08lx %08lx\n", (unsigned long)mask[0], (unsigned long)mask[1],
                      (unsigned long)mask[2]);
}

// Drops the orbit and tells the range aiding, which may still be using it. The stitch slot goes
// too, so a pointer to it held by a caller is stale afterwards. A removal entry is logged so that
// the stored history does not bring the orbit back unnoticed.
void ZrPeEphMgr::InvalidateEph(int n) {
    if (n < 1 || n > kMaxSat) return;
    m_present.Remove((u32)n);
    m_visible.Remove((u32)n);
    if (m_pRangeAid != nullptr) m_pRangeAid->ReaidAfterEphRemoval(m_uKind, (u32)n);
    m_stitchArr.Remove((u32)n);
    m_bChanged = 1;
    if (zrutl_slog_is_enabled(nullptr)) {
        ZrUtlSlogCodec c;
        c.Init(ZRPE_EPH_NV_REMOVED_TYPE, ZRPE_EPH_NV_REMOVED_VERSION);
        zrutl_slog_write_u8(&c, (u8)m_uKind);
        zrutl_slog_write_u8(&c, (u8)n);
        c.Emit(nullptr);
    }
}

// The satellite's element of a buffer array, evicting the one updated farthest from
// now when all are taken.
void* ZrPeEphMgr::TakeSlot(ZrUtlArray& arr, int n, bool stitch, bool* created) {
    *created = false;
    void* p = arr.Find((u32)n);
    if (p != nullptr) return p;
    p = arr.Insert((u32)n);
    if (p == nullptr) {
        const u32 now = Now();
        u32 worst = 0, victim = 0;
        bool any = false;
        ZrUtlArrayIter it;
        it.Init(arr);
        while (it.HasNext()) {
            const u32 key = it.Next();
            const u32 lms = stitch ? ((ZrPeEphStitchMgr*)arr.Find(key))->StartLms()
                                   : ((ZrPeEphSubframeBuf*)arr.Find(key))->lms;
            const u32 d = Abs32((s32)(now - lms));
            // The distance is absolute, so it holds across a counter wrap. On a tie the later
            // entry is evicted.
            if (!any || d >= worst) {
                worst = d;
                victim = key;
                any = true;
            }
        }
        arr.Remove(victim);
        p = arr.Insert((u32)n);
    }
    ZR_ASSERT(p != nullptr);
    *created = true;
    return p;
}

namespace {

// IODs of the held words.
u32 Iodc(const u32* sf1) {
    return ((sf1[0] & 3) << 8) | (sf1[5] >> 16);
}
u32 Iode2(const u32* sf2) {
    return sf2[0] >> 16;
}
u32 Iode3(const u32* sf3) {
    return sf3[7] >> 16;
}

}  // namespace

// Collects subframes 1 to 3 per satellite and builds a record once they form a matching set. The
// state of a subframe is 2 for nothing held, 1 for held once and 0 for confirmed by an identical
// second copy. A first set is used after one copy of each subframe. Once a change has been seen,
// its mismatch bit holds everything back until the new content has arrived twice.
void ZrPeEphMgr::SetDataSubFrmMeas(const ZrMeGpsSubframe* m) {
    ZR_ASSERT(m != nullptr);
    const u32 sv = m->m_usSvId;
    ZR_ASSERT((sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70));
    ZR_ASSERT(m->m_ucSubframeId >= 1 && m->m_ucSubframeId <= 3);
    if (sv >= 66) ZR_LOG(6, "ZrPeEphMgr::SetDataSubFrmMeas QZSS:%d eph\n", (int)sv);
    const u32 now = Now();
    // QZSS ids are moved to their PRN, for example 66 + 127 = 193, which becomes satellite 1
    // below.
    const u32 prn = sv <= 32 ? sv : sv + 127;
    u32 kind = 5, nn = 0;
    if (prn >= 1 && prn <= 32) {
        kind = 0;
        nn = prn;
    } else if (prn >= 193 && prn <= 197) {
        kind = 3;
        nn = prn - 192;
    }
    if (kind != m_uKind) return;
    const int n = (int)nn;
    if (IsEphLongValid(n)) return;
    const u32 mask = HealthMask();
    const bool stitching = m_pSettings != nullptr && m_pSettings->features.IsMember(1);

    ZrPeEphStitchMgr* st = nullptr;
    if (stitching) {
        bool created = false;
        st = (ZrPeEphStitchMgr*)TakeSlot(m_stitchArr, n, true, &created);
        if (created) {
            // The slot may still hold another satellite's data, so the object is constructed anew
            // in place.
            new (st) ZrPeEphStitchMgr();
            st->Reset(now);
        }
        if (!st->AddSubframe(m, now)) return;
    }
    bool created = false;
    ZrPeEphSubframeBuf* b = (ZrPeEphSubframeBuf*)TakeSlot(m_bufArr, n, false, &created);
    if (created) {
        b->state[0] = b->state[1] = b->state[2] = 2;
        b->mismatch = 0;
    }
    // TakeSlot uses this time to choose which buffer to evict.
    b->lms = now;
    // Must be read before the loop, which may overwrite the held words.
    const u32 storedHealth = (b->words[0][0] >> 2) & mask;
    bool changedSameIod = false;

    // A stitched set is processed as a whole, while a plain measurement touches only its own
    // subframe.
    const u32 first = stitching ? 0 : m->m_ucSubframeId - 1u;
    const u32 last = stitching ? 2 : first;
    for (u32 i = first; i <= last; i++) {
        u32 nw[8];
        bool flagged = false;
        for (u32 w = 0; w < 8; w++) {
            if (stitching) {
                nw[w] = st->DataBits(i, w);
            } else {
                // Drops the six parity bits and keeps the 24 data bits. A word with either of its
                // top two bits set makes the copy unusable.
                nw[w] = (m->m_aulWords[w + 2] >> 6) & 0xFFFFFF;
                if (m->m_aulWords[w + 2] & 0xC0000000u) flagged = true;
            }
        }
        // The second pass exists for stitching: a new issue of data resets the state to 2 in the
        // first pass and is stored in the second. The other branches leave after one pass.
        for (int pass = 0; pass < 2; pass++) {
            u32& state = b->state[i];
            if (state == 2) {
                if (flagged) return;
                memcpy(b->words[i], nw, sizeof nw);
                state = 1;
                break;
            }
            // If the held copy is unhealthy, only the health bits matter. A second unhealthy copy
            // confirms it, and a healthy one starts collection over.
            if (i == 0 && storedHealth != 0) {
                if (!stitching && (m->m_aulWords[2] & 0xC0000000u)) return;
                const u32 h = (nw[0] >> 2) & mask;
                state = h == 0 ? 2 : 0;
                break;
            }
            if (flagged) return;
            u32 iodHeld, iodNew;
            if (i == 0) {
                iodHeld = Iodc(b->words[0]);
                iodNew = Iodc(nw);
            } else if (i == 1) {
                iodHeld = Iode2(b->words[1]);
                iodNew = Iode2(nw);
            } else {
                iodHeld = Iode3(b->words[2]);
                iodNew = Iode3(nw);
            }
            const bool sameIod = iodHeld == iodNew;
            bool equal = true;
            for (u32 w = 0; w < 8; w++) {
                // These are words 4 to 6 of subframe 1, which are mostly reserved bits, so a
                // difference there does not count when stitching.
                if (stitching && i == 0 && w >= 1 && w <= 3) continue;
                if (b->words[i][w] != nw[w]) equal = false;
            }
            if (equal) {
                state = 0;
                b->mismatch &= ~(1u << i);
                break;
            }
            b->mismatch |= 1u << i;
            // Content that differs under an unchanged IOD means one copy is wrong. If the held
            // copy was never confirmed it is discarded; if it was, it is kept and only falls back
            // to state 1.
            if (state == 1) {
                state = 2;
                if (sameIod) {
                    changedSameIod = true;
                    break;
                }
            } else {
                if (sameIod) {
                    state = 1;
                    break;
                }
                state = 2;
            }
            // A new issue of data: stitching stores it at once, otherwise the next copy will be.
            if (!stitching) break;
        }
    }
    u32 src = 0;
    // The stored orbit may have been built from the discarded copy, so an unverified broadcast
    // orbit is dropped, while a verified one stays.
    if (changedSameIod && GetEphState(n, now, nullptr, &src) == 0 && src == 1 && !m_verified.IsMember((u32)n))
        InvalidateEph(n);
    if (stitching) {
        // InvalidateEph may have removed the stitch slot, so it is looked up again instead of
        // using the old pointer.
        st = FindStitch(n);
        if (st != nullptr) st->Reset(now);
    }
    if (storedHealth != 0 && b->state[0] == 0 && GpsTimeKnown()) {
        m_auUnhealthyLms[n - 1] = now;
        m_unhealthy.Insert((u32)n);
        m_verified.Remove((u32)n);
        return;
    }
    if (b->state[0] == 2 || b->state[1] == 2 || b->state[2] == 2) return;
    const u32 iodc = Iodc(b->words[0]);
    // All three subframes must belong to one issue. The lower 8 bits of the IODC have to equal
    // both IODEs, so IODC 0x155 pairs with 0x55; otherwise old and new orbit terms would be mixed.
    if ((iodc & 0xFF) != Iode2(b->words[1]) || (iodc & 0xFF) != Iode3(b->words[2])) return;
    if (b->mismatch != 0) {
        ZR_LOG(6, "EphMgr new eph, wait to be verified %s: %02d\n", zrpe_eph_kind_name(m_uKind), n);
        return;
    }
    m_verified.Remove((u32)n);
    // Verified means each subframe was received twice with the same content. BuildBroadcastRecord
    // copies this set into the record, so it has to be settled first.
    if (b->state[0] == 0 && b->state[1] == 0 && b->state[2] == 0) {
        m_verified.Insert((u32)n);
        ZrPeEph held;
        if (m_pAlm != nullptr && DecodeEph(n, &held, 0, nullptr)) m_pAlm->SetAlmanacFromEph(held);
    }
    BuildBroadcastRecord(n, *b, m->m_ulTowSec);
}

// Packs the held words into the satellite's slot, tests the result against the orbit it replaces,
// and then accepts it, restores the old one or drops both. With no usable old orbit there is
// nothing to compare, and the new one is accepted.
void ZrPeEphMgr::BuildBroadcastRecord(int n, const ZrPeEphSubframeBuf& b, u32 tow) {
    ZrPeEph old;
    const bool oldOk = DecodeEph(n, &old, 1, nullptr) != 0;
    // The new record is written into the live slot so that DecodeEph can read it; this copy allows
    // the old one to be restored on rejection.
    const ZrPeEphRecord saved = m_aRecord[n - 1];
    const u32* s1 = b.words[0];
    const u32* s2 = b.words[1];
    const u32* s3 = b.words[2];
    ZrAsstEph a;
    memset(&a, 0, sizeof a);
    a.svIndex = (u32)(n - 1);
    a.codesOnL2 = (s1[0] >> 12) & 3;
    a.ura = (s1[0] >> 8) & 0xF;
    a.health = (s1[0] >> 2) & 0x3F;
    a.iodc = Iodc(s1);
    a.l2pFlag = s1[1] >> 23;
    a.reserved4 = s1[1] & 0x7FFFFF;
    a.reserved5 = s1[2];
    a.reserved6 = s1[3];
    a.reserved7 = s1[4] >> 8;
    a.tgd = (s8)(s1[4] & 0xFF);
    a.toc = s1[5] & 0xFFFF;
    a.af2 = (s8)(s1[6] >> 16);
    a.af1 = (s16)(s1[6] & 0xFFFF);
    // The left shift moves the sign bit of the 24 bit word to bit 31. Shifting back by 10 extends
    // the sign and drops the two bits below the 22 bit value.
    a.af0 = (s32)(s1[7] << 8) >> 10;
    a.crs = (s16)(s2[0] & 0xFFFF);
    a.deltaN = (s16)(s2[1] >> 8);
    // The shift by 24 pushes deltaN out of the word and leaves the upper 8 bits of m0 in place
    // above the 24 bits of the next word.
    a.m0 = (s32)((s2[1] << 24) | s2[2]);
    a.cuc = (s16)(s2[3] >> 8);
    a.e = (s2[3] << 24) | s2[4];
    a.cus = (s16)(s2[5] >> 8);
    a.sqrtA = (s2[5] << 24) | s2[6];
    a.toe = s2[7] >> 8;
    a.fitFlag = (s2[7] >> 7) & 1;
    a.aodo = (s2[7] >> 2) & 0x1F;
    a.cic = (s16)(s3[0] >> 8);
    a.omega0 = (s32)((s3[0] << 24) | s3[1]);
    a.cis = (s16)(s3[2] >> 8);
    a.i0 = (s32)((s3[2] << 24) | s3[3]);
    a.crc = (s16)(s3[4] >> 8);
    a.omega = (s32)((s3[4] << 24) | s3[5]);
    a.omegaDot = (s32)(s3[6] << 8) >> 8;
    a.idot = (s32)((s3[7] >> 2) << 18) >> 18;
    ZrUtlBitBuffer v = View(&m_aRecord[n - 1]);
    WriteRecord((u32)n, 1, &a, &v);
    // The broadcast week is 10 bits; move it to the week of the toe seen from the HOW.
    const u32 toeS = a.toe * 16u;
    u32 week = (s1[0] >> 14) & 0x3FF;
    const u32 sfWeek = week;
    // Half a week decides the side. With toe 0 and a time of week of 603000 s, toe belongs to the
    // next week; with toe 597600 and 100 s, to the previous one. Adding 1023 under the mask
    // subtracts one, so week 0 goes to 1023.
    const u32 towS = tow % 604800u;
    if (toeS + 302400u < towS)
        week = (week + 1) & 0x3FF;
    else if (towS + 302400u < toeS)
        week = (week + 1023) & 0x3FF;
    Put(&v, kPosWeekKnown, 1, 1);
    Put(&v, kPosWeek, week, 10);

    enum { kAccept, kReject, kInvalidate } outcome = kAccept;
    u32 crossChecked = 0;
    ZrPeEph neu;
    if (oldOk && DecodeEph(n, &neu, 0, nullptr)) {
        XevCrossCheck(old, neu);
        bool consistent = false;
        // Stays at all ones when no comparison is made, which the tests below then treat as a gap
        // of more than a week.
        u32 dt = 0xFFFFFFFFu;
        if (old.weekKnown && neu.weekKnown) {
            const ZrPeEph* pa = &old;
            const ZrPeEph* pb = &neu;
            u32 ta = pa->week * 604800u + (u32)pa->toe, tb = pb->week * 604800u + (u32)pb->toe;
            bool run = true;
            // The steps below need pa to be the earlier orbit. A new orbit with an earlier toe is
            // normal only after an XEV orbit; otherwise the comparison is skipped and the pair
            // counts as inconsistent.
            if (tb < ta) {
                if (pa->source == 3) {
                    const ZrPeEph* t = pa;
                    pa = pb;
                    pb = t;
                    const u32 tt = ta;
                    ta = tb;
                    tb = tt;
                } else {
                    run = false;
                }
            }
            if (run) {
                dt = tb - ta;
                // Both orbits are brought to the middle of the gap, so neither is carried the
                // whole way. With dt 7200 one moves by +3600 s and the other by -3600 s.
                const u32 mid = ta + dt / 2;
                ZrPeEph ea = *pa, eb = *pb;
                PropagateEph(&ea, (int32_t)(dt / 2));
                PropagateEph(&eb, (int32_t)(mid - tb));
                const double dOm = zrpe_remainder(ea.omega0 - eb.omega0, kTwoPi, 1);
                const double dL = zrpe_remainder((ea.omega + ea.m0) - (eb.omega + eb.m0), kTwoPi, 1);
                // This is 30 degrees in radians, wide enough to catch only orbits that are grossly
                // wrong.
                const double lim = 0.523598775598299;
                if (dOm > -lim && dOm < lim && dL > -lim && dL < lim)
                    consistent = true;
                else
                    ZR_LOG(6, "SuspectedBadEph %s,%d (%ld)\n", zrpe_eph_kind_name(m_uKind), (int)old.number,
                           (long)dt);
            }
        }
        // An old orbit that had passed this check is trusted over the new one: a mismatch rejects
        // the new orbit, unless the gap exceeds a week, when it is accepted without the flag.
        if (old.crossChecked) {
            if (consistent)
                crossChecked = 1;
            else if (dt > 604800u)
                crossChecked = 0;
            else
                outcome = kReject;
        } else {
            // Without an earlier check neither orbit can be preferred, so a mismatch drops both.
            // Agreement sets the flag only for a gap above 4 hours that is not a whole number of
            // days: 6 hours sets it, 2 or 24 hours do not.
            if (consistent)
                crossChecked = (dt % 86400u != 0 && dt > 14400u) ? 1 : 0;
            else
                outcome = kInvalidate;
        }
        // The same issue as the stored broadcast orbit must match it in every decoded value. A
        // match serves as the second copy and verifies the orbit; a difference drops it.
        if (!m_verified.IsMember((u32)n) && old.source == 1 && old.week == neu.week && old.toe == neu.toe &&
            old.iodc == neu.iodc) {
            ZrPeEph x, y;
            // Copied as raw bytes so that the padding, zeroed by DecodeEph, is also carried over
            // and memcmp sees only real differences.
            memcpy(&x, &old, sizeof x);
            memcpy(&y, &neu, sizeof y);
            // The stored flags are not orbit data.
            x.verified = y.verified = 0;
            x.crossChecked = y.crossChecked = 0;
            if (memcmp(&x, &y, sizeof x) == 0) {
                m_verified.Insert((u32)n);
            } else {
                ZR_LOG(6, "BadEphNVRAM %s,%d\n", zrpe_eph_kind_name(m_uKind), n);
                outcome = kInvalidate;
            }
        }
    }
    // WriteRecord cleared both flags, so they are set now that the verified state and the check
    // result are final.
    Put(&v, kPosVerified, m_verified.IsMember((u32)n) ? 1 : 0, 1);
    Put(&v, kPosCrossChecked, crossChecked, 1);
    if (outcome == kInvalidate) {
        InvalidateEph(n);
        return;
    }
    if (outcome == kReject) {
        m_aRecord[n - 1] = saved;
        return;
    }
    m_present.Insert((u32)n);
    ZR_LOG(6, "EphMgr valid %s,%02d (%d IODC:%d) verified: %c\n", zrpe_eph_kind_name(m_uKind),
           (int)m_present.Count(), n, (int)a.iodc, m_verified.IsMember((u32)n) ? 'T' : 'F');
    SerializeEph(n, nullptr);
    // Reached only for an accepted orbit. The week passed on is the one from the subframe, not the
    // one moved to toe.
    if (m_pClkCal != nullptr)
        m_pClkCal->XEVCalibrate((int)m_uKind, n, {a.af0, a.af1, a.toc * 16u, (u16)sfWeek});
}
