// The NVRAM manager. The store is a sequence of serial-log lines; the last is an MD5
// digest of all lines before it, whose first byte is also the unit id the chip keeps.
// A store that does not end in a matching digest is damaged: what was learnt from it is
// dropped and the store is rewritten from what the managers hold.
#include "zrnvmem.h"

#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "zrengine.h"
#include "zrpe_glntimemgr.h"
#include "zrpe_timemgr.h"
#include "zrsettings.h"
#include "zrutl_log.h"

// Restores the managers' state from the stored serial-log lines and writes that state back. Read
// resets the parser, calls the host's read callback and settles the outcome in FinishRead, so the
// bytes must reach OnStorageData before that callback returns. Each finished line is decoded,
// handed to Dispatch and added to a running digest; Dispatch passes records to their managers at
// once, before the digest can be checked, so FinishRead has to undo a damaged load. Write runs the
// same read path first, as a merge, with m_bWriting set; that flag tells the merge from a start-up
// load throughout.
static void zrnvmem_hook(void) {}

// The assistance manager starts as null and the UTC manager may be passed as null; the owner links
// both before the first Read. Records whose manager is not linked are passed over.
ZrNvMem::ZrNvMem(ZrEngineCallbacks* cb, ZrPeTimeManager* time, ZrPeGlnTimeMgr* glnTime, ZrPeUtcMgr* utc)
    : m_uIgnoreMask(0),
      m_bWriting(0),
      m_pCb(cb),
      m_pTime(time),
      m_pGlnTime(glnTime),
      m_pAsst(nullptr),
      m_pUtc(utc),
      m_uLineLength(0),
      m_uBytesReceived(0),
      m_bDone(0),
      m_bIntegrity(0),
      m_bUnitIdOk(0),
      m_bPosError(0),
      m_uPosAgeSec(0),
      m_iOscOverrideOffsetPpb(0),
      m_iOscOverrideUncPpb(0),
      m_uForcedOscUncPpb(0),
      m_uLineNumber(0) {
    CheckPatch(zrnvmem_hook);
    memset(m_acLine, 0, sizeof m_acLine);
    zrutl_md5_init(&m_md5);
}

ZrNvMem::~ZrNvMem() {}

void ZrNvMem::EmitMask() const {
    ZrUtlSlogCodec r;
    r.Init(23, 1);
    zrutl_slog_write_u32(&r, m_uIgnoreMask);
    r.Emit(nullptr);
}

// The low 16 bits steer reading and the same bits shifted left by 16 steer writing, so keeping a
// kind out of both takes both bits. Zero in clear adds the mask, any other value removes it: with
// 0x5 held, a call with (0x1, 1) leaves 0x4.
void ZrNvMem::SetDataToIgnore(u32 mask, u8 clear) {
    const u32 old = m_uIgnoreMask;
    if (clear == 0)
        m_uIgnoreMask |= mask;
    else
        m_uIgnoreMask &= ~mask;
    EmitMask();
    ZR_LOG(6, "NVRAM SetDataToIgnore(0x%x[0x%x])\n", (unsigned)m_uIgnoreMask, (unsigned)old);
}

void ZrNvMem::SetRtcError(s32 ms) {
    if (m_pTime) m_pTime->SetRtcError(ms);
}

// The pair waits for the next oscillator record that ReadOsc handles and is used up there. Two
// zeros mean that there is no override.
void ZrNvMem::AlterOscValues(s32 offsetPpb, s32 uncPpb) {
    m_iOscOverrideOffsetPpb = offsetPpb;
    m_iOscOverrideUncPpb = uncPpb;
    ZR_LOG(6, "ZrNvMem::AlterOscValues(%d,%d)\n", (int)offsetPpb, (int)uncPpb);
}

void ZrNvMem::ForceOscUncertainty(u32 ppb) {
    m_uForcedOscUncPpb = ppb;
}
// This flag and the age below are handed to the position manager with each position record. Unlike
// the oscillator overrides they are not used up and hold until set again.
void ZrNvMem::SetPosErrorFlag(u8 flag) {
    m_bPosError = flag;
}
void ZrNvMem::SetPosAgeSec(u32 seconds) {
    m_uPosAgeSec = seconds;
}

// Every read starts here. With m_bDone left over from the read before, DecodeLine would reject
// every line as lying behind the digest, and an old digest state could never match.
void ZrNvMem::ResetParser() {
    m_uLineLength = 0;
    m_uBytesReceived = 0;
    m_uLineNumber = 0;
    zrutl_md5_init(&m_md5);
    m_decoder.Init();
    m_bDone = 0;
    m_bIntegrity = 0;
    m_bUnitIdOk = 0;
    EmitMask();
}

// A chunk may end anywhere, since the unfinished line stays in m_acLine between calls. With "\r\n"
// the '\r' closes the line and the '\n' closes an empty one, which adds no bytes to the digest and
// does not raise the line number.
void ZrNvMem::OnStorageData(const u8* bytes, u32 n) {
    if (bytes == nullptr) return;
    for (u32 i = 0; i < n; ++i) {
        const char c = (char)bytes[i];
        if (c == '\r' || c == '\n') {
            m_acLine[m_uLineLength] = '\0';
            DecodeLine();
            m_uLineLength = 0;
            continue;
        }
        // The length goes back to 0 as soon as it reaches kLineMax, so the terminator written
        // above lands at index kLineMax - 1 at the latest.
        m_acLine[m_uLineLength++] = c;
        // An over-long line is dropped piecewise; it still differs from the digest.
        if (m_uLineLength > kLineMax - 1) m_uLineLength = 0;
    }
    // Line ends count too. FinishRead uses this total to tell an empty store from a damaged one.
    m_uBytesReceived += n;
}

void ZrNvMem::DecodeLine() {
    if (m_bDone) {
        ZR_LOG(6, "NVRAM err %s\n", m_acLine);
        return;
    }
    ZrUtlSlogCodec* r = nullptr;
    if (m_uLineLength > 0) {
        r = m_decoder.DecodeLine(m_acLine, m_uLineLength, ++m_uLineNumber);
        // A fresh decoder keeps one bad line from disturbing the next.
        if (m_decoder.ErrorFlag()) m_decoder.Init();
    }
    // Dispatch must run before the digest update, because the digest record sets m_bDone there and
    // so keeps its own line out. Lines that are not dispatched are still hashed.
    if (r && r->type >= 25 && r->type <= 66) Dispatch(r);
    // The digest record closes the digested part; its own line is not in it.
    if (!m_bDone) zrutl_md5_update(&m_md5, (const u8*)m_acLine, m_uLineLength);
}

void ZrNvMem::Dispatch(ZrUtlSlogCodec* r) {
    // Judged anew for each record: a time record that gives the manager a time opens the way for
    // the records after it. Until then a start-up load skips ephemerides, reference position,
    // ionosphere and UTC; a merge before writing takes them even without time.
    const bool noTime = m_pTime == nullptr || !m_pTime->HasTime();
    const bool early = noTime && !m_bWriting;
    const bool readPos = !early && !(m_uIgnoreMask & ZRNV_IGNORE_POS);
    const bool readNav = !early && !(m_uIgnoreMask & ZRNV_IGNORE_NAV);
    const bool readIono = !early && !(m_uIgnoreMask & ZRNV_IGNORE_IONO);
    const bool readUtc = !early && !(m_uIgnoreMask & ZRNV_IGNORE_UTC);
    switch (r->type) {
        case 25: {
            ZrPeTimeState s;
            if (!m_pTime || !ZrPeTimeManager::Deserialize(r, &s)) {
                ZR_LOG(4, "NVRAM time record refused (version %u, %u bytes)\n", (unsigned)r->version,
                       (unsigned)r->length);
                break;
            }
            ZR_LOG(6, "Read NVRAM Time(%s,%s,%s,%hd)\n", s.gpsValid ? "T" : "F", s.glnsValid ? "T" : "F",
                   s.utcOffsetValid ? "T" : "F", (short)s.utcOffsetMs);
            // The read-back before a write merges; recovering from it would put the stored
            // offset and time over what was learnt since.
            if (!m_bWriting) m_pTime->RecoverFromSleep(s);
            break;
        }
        case 26:
            if (m_pGlnTime && !m_pGlnTime->Deserialize(r)) ZR_LOG(4, "NVRAM GLONASS time record refused\n");
            break;
        case 27:
        case 29:
        case 30:
            if (!readNav)
                ZR_LOG(6, " Skip reading eph\n");
            else if (m_pAsst)
                m_pAsst->DeserializeEph(r, m_bWriting ? 0 : 1);
            break;
        case 37:
        // Type 66 goes to the same manager but heeds neither the position bit nor the lack of
        // time.
        case 66: {
            if (r->type == 37 && !readPos) {
                ZR_LOG(6, " Skip reading ref pos\n");
                break;
            }
            if (!m_pAsst) break;
            ZrPeAsstPosMgr& p = m_pAsst->m_asstPos;
            if (!p.Deserialize(r, m_bPosError != 0, m_uPosAgeSec, false, r->type == 66)) break;
            if (r->type == 37) {
                ZrAsstPos got;
                p.CopyPosition(&got);
                ZR_LOG(6, "Read NVRAM REFPOS: (%3.6f, %3.6f, %3.6f)\n", got.lat, got.lon, got.alt);
            }
            break;
        }
        case 32:
            // The almanac depends on its ignore bit alone and is read without a time as well.
            if (m_uIgnoreMask & ZRNV_IGNORE_RAM_ALM)
                ZR_LOG(6, " Skip reading alm\n");
            else if (m_pAsst && !m_pAsst->m_alm.DeserializeRecord(r, !m_bWriting))
                ZR_LOG(6, "NVRAM almanac record refused\n");
            break;
        case 31:
            if (m_pAsst) m_pAsst->m_glnsIcBias.Deserialize(r);
            break;
        case 36:
        case 52:
            if (m_uIgnoreMask & ZRNV_IGNORE_XEV) {
                ZR_LOG(6, " Skip reading xev\n");
            } else if (m_pAsst && r->type == 36) {
                m_pAsst->m_xeo.ReadBadRecord(r, !m_bWriting);
            } else if (m_pAsst) {
                m_pAsst->m_xeo.ReadAuxRecord(r);
            }
            break;
        case 33:
            if (!readIono) {
                ZR_LOG(6, " Skip reading iono\n");
            } else if (m_pAsst) {
                m_pAsst->m_ionoMgr.Deserialize(r);
                m_pAsst->m_ionoMgr.Serialize(nullptr);
            }
            break;
        case 35:
            if (!readUtc) {
                ZR_LOG(6, " Skip reading utc\n");
            } else if (m_pUtc) {
                m_pUtc->Deserialize(r);
                m_pUtc->Serialize(nullptr);
            }
            break;
        case 43:
            // This kind, the oscillator and the clock calibration are left out of the merge, so
            // stored values do not replace the current ones just before a write.
            if ((m_uIgnoreMask & ZRNV_IGNORE_EEIM) || m_bWriting)
                ZR_LOG(6, " Skip reading eeim\n");
            else if (m_pAsst && m_pAsst->m_ee.Deserialize(r) != -1)
                m_pAsst->m_ee.Serialize(nullptr);
            break;
        case 55:
            if ((m_uIgnoreMask & ZRNV_IGNORE_OSC) || m_bWriting) {
                ZR_LOG(6, " Skip reading oscillator\n");
            } else if (m_pAsst) {
                ReadOsc(r);
            }
            break;
        case 49:
            if ((m_uIgnoreMask & ZRNV_IGNORE_CALIBRATION) || m_bWriting)
                ZR_LOG(6, " Skip reading clock calibration params\n");
            else if (m_pAsst)
                m_pAsst->m_clkCal.Deserialize(r);
            break;
        case 41: {
            zrutl_md5_finish(&m_md5, nullptr, 0);
            m_bDone = 1;
            // A digest record of the wrong length still ends the store, but both result flags stay
            // 0 and FinishRead treats the store as damaged.
            if (r->length != 1 + 16) {
                ZR_LOG(4, "NVRAM digest record of %u bytes\n", (unsigned)r->length);
                break;
            }
            u8 stored[16];
            for (u8& b : stored) b = zrutl_slog_read_u8(r);
            // The comparison has to come before SetUnitId below, which takes over the stored id
            // even on a mismatch. With 7 held and 42 stored, m_bUnitIdOk stays 0 and the id
            // becomes 42.
            const u8 own = m_pTime ? m_pTime->m_uUnitId : 0;
            if (own == stored[0]) {
                ZR_LOG(6, "NVRAM UnitId %u\n", (unsigned)stored[0]);
                m_bUnitIdOk = 1;
            } else {
                ZR_LOG(4, "NVRAM UnitId mismatch detected (%u != %u)\n", (unsigned)own, (unsigned)stored[0]);
            }
            if (memcmp(stored, m_md5.digest, 16) == 0) m_bIntegrity = 1;
            if (m_pTime) m_pTime->SetUnitId(stored[0]);
            break;
        }
        default:
            break;  // kinds whose owners are not here
    }
}

// A stored value only improves a poor one, unless the host gave values to apply to it.
void ZrNvMem::ReadOsc(ZrUtlSlogCodec* r) {
    ZrPeOscMgr& osc = m_pAsst->m_osc;
    // One value other than zero is enough to force the load, however good the present uncertainty
    // is.
    if (m_iOscOverrideOffsetPpb != 0 || m_iOscOverrideUncPpb != 0) {
        ZR_LOG(6, " Force reading oscillator\n");
        osc.Deserialize(r, m_iOscOverrideOffsetPpb, m_iOscOverrideUncPpb);
        osc.Update();
        m_iOscOverrideOffsetPpb = 0;
        m_iOscOverrideUncPpb = 0;
    } else {
        // The 1 ppb taken off makes an uncertainty equal to the configured accuracy count as poor.
        // With refClockAcc 0.5e-6 the limit is 499: at 500 ppb the record is loaded, at 100 ppb it
        // is not. Without settings any uncertainty above 0 lets it in.
        const double limit = m_pAsst->m_pSettings ? m_pAsst->m_pSettings->refClockAcc * 1e9 - 1 : 0;
        if (osc.UncPpb() > limit) osc.Deserialize(r, 0, 0);
    }
    // Applied last, so it holds over either branch above, even when the record was not loaded.
    if (m_uForcedOscUncPpb != 0) {
        ZR_LOG(6, "Force uncertainity to %u\n", (unsigned)m_uForcedOscUncPpb);
        osc.SetUncPpb((s16)m_uForcedOscUncPpb);
        osc.Update();
        m_uForcedOscUncPpb = 0;
    }
}

void ZrNvMem::ResetTimeIfOnlyFromStore() {
    if (!m_pTime) return;
    const ZrUtlSet96& s = m_pTime->m_otSources;
    // Time is dropped when source 1 is its sole source; with sources 1 and 3 it stays. The unit id
    // is saved and put back around the reset.
    if (s.IsMember(1) && s.Count() == 1) {
        const u8 id = m_pTime->m_uUnitId;
        m_pTime->ResetAndPublish();
        m_pTime->SetUnitId(id);
    }
}

void ZrNvMem::ClearLearnt() {
    if (m_pAsst) {
        m_pAsst->ClearEph();
        m_pAsst->m_asstPos.Invalidate(false);
        m_pAsst->m_alm.Reset();
        m_pAsst->m_osc.Reset();
        m_pAsst->m_ionoMgr.Invalidate();
    }
    if (m_pUtc) m_pUtc->Invalidate();
    ResetTimeIfOnlyFromStore();
}

void ZrNvMem::Read() {
    ResetParser();
    if (m_pCb) m_pCb->CallNvStgRead(this);
    FinishRead();
}

void ZrNvMem::FinishRead() {
    // A line without its line end is not a record of the store.
    m_uLineLength = 0;
    // The flag is also 0 when no digest record came at all, as with an empty store.
    if (!m_bUnitIdOk && !m_bWriting) {
        if ((m_uIgnoreMask & ZRNV_IGNORE_OSC_IF_BAD_UID) && !(m_uIgnoreMask & ZRNV_IGNORE_OSC)) {
            ZR_LOG(6, " OSC cleared \n");
            if (m_pAsst) m_pAsst->m_osc.Reset();
        }
        ResetTimeIfOnlyFromStore();
    }
    // An empty store is no error, so a first start clears and rewrites nothing. The m_bWriting
    // test also keeps a write's own read-back from starting another write.
    if (!m_bIntegrity && !m_bWriting && m_uBytesReceived > 0) {
        ZR_LOG(4, " NVRAM integrity error detected\n");
        ClearLearnt();
        // Rewritten from what the managers hold: reading the damaged store back for a
        // merge would bring back what was just cleared.
        WriteStore(false);
    }
    // The UTC lookup takes the week modulo 256, so week 2300 is passed as 252.
    if (!(m_uIgnoreMask & ZRNV_IGNORE_UTC) && m_pTime && m_pTime->HasTime() && m_pUtc) {
        ZrPeGpsTime g;
        m_pTime->LmsToGps(m_pTime->m_uCurrentLms, &g);
        const ZrPeUtcGpsTime t = {u8(g.week & 0xFF), g.msOfWeek, 0};
        s32 s;
        if (m_pUtc->GetUtcOffset(&t, &s)) m_pTime->SetLeapSeconds(s);
    }
    // The time is dropped only now, after the load, so that it could still admit the records that
    // need one.
    if ((m_uIgnoreMask & ZRNV_IGNORE_TIME) && !m_bWriting) ResetTimeIfOnlyFromStore();
    // Where the store held no almanac the built-in one serves, and so does the built-in GEO list.
    if (m_pAsst && !m_bWriting && !(m_uIgnoreMask & ZRNV_IGNORE_ROM_ALM)) m_pAsst->m_alm.LoadRomAlmanac();
    if (m_pAsst && !m_bWriting) m_pAsst->m_waas.SetDefaultGeoList();
    // A stored oscillator value grows uncertain with its age.
    if (!m_bWriting && m_pAsst) m_pAsst->m_osc.Update();
}

void ZrNvMem::Write() {
    WriteStore(true);
}

void ZrNvMem::WriteStore(bool readBack) {
    m_bWriting = 1;
    ZR_LOG(6, " Start writing to NVRAM ...\n");
    // m_bWriting must already be set, or this read would act as a start-up load and recover the
    // stored time over the current one.
    if (readBack) Read();
    if (m_pCb) {
        // This call and the one with 2 bracket the records; whatever is to be stored is serialized
        // between them.
        m_pCb->WriteNv(0, nullptr, 0);
        // Time goes first because Dispatch judges the later records by whether a time is known.
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_TIME << 16)) && m_pTime) m_pTime->Serialize(m_pCb);
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_NAV << 16)) && m_pAsst) {
            // Orbits derived from XEV data are not stored.
            ZrUtlSet96 sources;
            sources.Insert(1);
            sources.Insert(2);
            m_pAsst->SerializeEph(false, m_pCb, &sources);
        }
        // The position goes into the store without its source: read back, it is the store's
        // (FROM_NVRAM), which seeds the filter; a fix of the filter's own never would.
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_POS << 16)) && m_pAsst) m_pAsst->m_asstPos.Serialize(m_pCb, false);
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_OSC << 16)) && m_pAsst) m_pAsst->m_osc.Serialize(m_pCb);
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_RAM_ALM << 16)) && m_pAsst) m_pAsst->m_alm.Serialize(m_pCb);
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_IONO << 16)) && m_pAsst) m_pAsst->m_ionoMgr.Serialize(m_pCb);
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_UTC << 16)) && m_pUtc) m_pUtc->Serialize(m_pCb);
        if (m_pGlnTime) m_pGlnTime->Serialize(m_pCb);
        if (m_pAsst) m_pAsst->m_glnsIcBias.Serialize(m_pCb);
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_XEV << 16)) && m_pAsst) {
            m_pAsst->m_xeo.SerializeBad(m_pCb);
            m_pAsst->m_xeo.SerializeAux(m_pCb);
        }
        if (!(m_uIgnoreMask & (ZRNV_IGNORE_CALIBRATION << 16)) && m_pAsst) m_pAsst->m_clkCal.Serialize(m_pCb);
        m_pCb->WriteNv(2, nullptr, 0);
        // Taken after the closing call: the first digest byte of this store is the id that the
        // next read compares with its digest record.
        if (m_pTime) m_pTime->PublishUnitId(m_pCb->m_digest.digest[0], 0);
    }
    ZR_LOG(6, " NVRAM write complete (Clear 0x%x)\n", (unsigned)(m_uIgnoreMask & 0xFFFF0000u));
    m_bWriting = 0;
}
