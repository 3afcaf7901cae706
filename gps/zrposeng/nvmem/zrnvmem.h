// The NVRAM manager: reads the engine's learnt state back from the host's store (serial-log
// text lines closed by an MD5 digest record) and writes it, kind by kind as the ignore mask
// allows.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_slog_codec.h"

class ZrEngineCallbacks;
class ZrPeTimeManager;
class ZrPeGlnTimeMgr;
class ZrPeUtcMgr;
class ZrPeAsstMgr;

// Ignore-mask bits (read side; the write side is the same bit + 16).
enum {
    ZRNV_IGNORE_POS = 1u << 0,
    ZRNV_IGNORE_NAV = 1u << 1,
    ZRNV_IGNORE_TIME = 1u << 2,
    ZRNV_IGNORE_RAM_ALM = 1u << 3,
    ZRNV_IGNORE_OSC = 1u << 4,
    ZRNV_IGNORE_XEV = 1u << 5,
    ZRNV_IGNORE_ROM_ALM = 1u << 6,
    ZRNV_IGNORE_IONO = 1u << 7,
    ZRNV_IGNORE_UTC = 1u << 8,
    ZRNV_IGNORE_OSC_IF_BAD_UID = 1u << 9,
    ZRNV_IGNORE_EEIM = 1u << 10,
    ZRNV_IGNORE_CALIBRATION = 1u << 12,
};

class ZrNvMem : public ZrUtlPatchBase {
  public:
    enum { kLineMax = 350 };

    ZrNvMem(ZrEngineCallbacks* cb, ZrPeTimeManager* time, ZrPeGlnTimeMgr* glnTime, ZrPeUtcMgr* utc);
    virtual ~ZrNvMem();
    // clear 0 sets the bits, otherwise clears them.
    virtual void SetDataToIgnore(u32 mask, u8 clear);
    virtual void SetRtcError(s32 ms);
    virtual void AlterOscValues(s32 offsetPpb, s32 uncPpb);
    virtual void ForceOscUncertainty(u32 ppb);
    virtual void SetPosErrorFlag(u8 flag);
    virtual void SetPosAgeSec(u32 seconds);
    // A piece of the stored text, of any length.
    virtual void OnStorageData(const u8* bytes, u32 length);
    void Read();
    void Write();
    void FinishRead();

    u32 m_uIgnoreMask;
    u8 m_bWriting;
    ZrEngineCallbacks* m_pCb;
    ZrPeTimeManager* m_pTime;
    ZrPeGlnTimeMgr* m_pGlnTime;
    // The assistance container (ephemerides, ionosphere, clock calibration); set by the
    // position engine that holds both.
    ZrPeAsstMgr* m_pAsst;
    ZrPeUtcMgr* m_pUtc;
    u16 m_uLineLength;
    u32 m_uBytesReceived;
    char m_acLine[kLineMax];
    ZrUtlSlogDecoder m_decoder;
    ZrUtlMd5 m_md5;
    u8 m_bDone;
    u8 m_bIntegrity;
    u8 m_bUnitIdOk;
    u8 m_bPosError;
    u32 m_uPosAgeSec;
    s32 m_iOscOverrideOffsetPpb;
    s32 m_iOscOverrideUncPpb;
    u32 m_uForcedOscUncPpb;

  private:
    void WriteStore(bool readBack);
    void ResetParser();
    void DecodeLine();
    void Dispatch(ZrUtlSlogCodec* r);
    void ClearLearnt();
    void ResetTimeIfOnlyFromStore();
    void ReadOsc(ZrUtlSlogCodec* r);
    void EmitMask() const;
    u32 m_uLineNumber;
};
