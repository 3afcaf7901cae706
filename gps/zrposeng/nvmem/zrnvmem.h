// The NVRAM manager as the engine and the host see it: the reader the host feeds the
// stored NVRAM text to, and the writer of the engine's NVRAM image.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_slog_codec.h"

class ZrEngineCallbacks;

class ZrNvMem : public ZrUtlPatchBase {
public:
    ZrNvMem();
    virtual void SetDataToIgnore(u32 mask, u32 flag);
    virtual void SetRtcError(u32 ms);
    virtual void AlterOscValues(u32 growthPpb, u32 offsetAgeSec);
    virtual void SetOscUncertainty(u32 ppb);
    virtual void SetPosError(u8 flag);
    virtual void SetPosAge(u32 seconds);
    // A piece of the stored text, of any length.
    virtual void OnStorageData(const u8* bytes, u32 length);
    u32 Read(ZrEngineCallbacks* holder);
    void Write(ZrEngineCallbacks* holder);

    u32 ignoreMask;
    u32 recordsRead;
    u32 recordsRefused;
    u32 bytesFed;

private:
    ZrUtlSlogDecoder m_decoder;
    char m_line[128];
    u32 m_lineLength;
    u32 m_lineNumber;
};
