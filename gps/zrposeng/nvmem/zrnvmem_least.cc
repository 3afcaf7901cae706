// Until the assistance managers are in, the NVRAM manager decodes the stored records (so
// that a corrupt store is refused line by line, never trusted) and writes one record of
// its own.
#include <string.h>

#include "zrengine.h"
#include "zrnvmem.h"
#include "zrutl_log.h"

static void zrnvmem_hook(void) {}

ZrNvMem::ZrNvMem()
    : ignoreMask(0), recordsRead(0), recordsRefused(0), bytesFed(0), m_lineLength(0), m_lineNumber(0) {
    CheckPatch(zrnvmem_hook);
}

void ZrNvMem::SetDataToIgnore(u32 mask, u32 flag) {
    ignoreMask = mask;
    if (zrutl_log_enabled(6)) zrutl_log->Printf(6, "NVRAM SetDataToIgnore(0x%x[0x%x])\n", mask, flag);
}
void ZrNvMem::SetRtcError(u32) {}
void ZrNvMem::AlterOscValues(u32 growth, u32 age) {
    if (zrutl_log_enabled(6)) zrutl_log->Printf(6, "ZrNvMem::AlterOscValues(%d,%d)\n", (int)growth, (int)age);
}
void ZrNvMem::SetOscUncertainty(u32) {}
void ZrNvMem::SetPosError(u8) {}
void ZrNvMem::SetPosAge(u32) {}

void ZrNvMem::OnStorageData(const u8* bytes, u32 length) {
    bytesFed += length;
    for (u32 i = 0; i < length; ++i) {
        char c = (char)bytes[i];
        if (c != '\n' && m_lineLength < sizeof m_line) {
            m_line[m_lineLength++] = c;
            continue;
        }
        if (c != '\n') continue;  // an over-long line is cut; the decoder refuses it
        ++m_lineNumber;
        bool hadError = m_decoder.ErrorFlag();
        if (m_decoder.DecodeLine(m_line, m_lineLength, m_lineNumber)) ++recordsRead;
        if (m_decoder.ErrorFlag() && !hadError) ++recordsRefused;
        if (m_decoder.ErrorFlag()) m_decoder.Init();
        m_lineLength = 0;
    }
}

u32 ZrNvMem::Read(ZrEngineCallbacks* holder) {
    u32 before = bytesFed;
    m_decoder.Init();
    m_lineLength = 0;
    m_lineNumber = 0;
    holder->CallNvStgRead(this);
    return bytesFed - before;
}

void ZrNvMem::Write(ZrEngineCallbacks* holder) {
    holder->WriteNv(0, nullptr, 0);
    ZrUtlSlogCodec r;
    r.Init(23, 1);
    zrutl_slog_write_u32(&r, recordsRead);
    r.Emit(holder);
    holder->WriteNv(2, nullptr, 0);
}
