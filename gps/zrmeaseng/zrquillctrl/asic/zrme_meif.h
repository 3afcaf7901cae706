// ECPU message interface: the byte-stuffed message protocol some chip versions speak
// before their command processor runs the packet protocol.
//
// Ground rules
// - Lives inside the bring-up machine, on the engine's one thread; events go to the
//   bring-up at once (dispatched on the caller's stack).
// - Wire: A5 93, type/class (u16 LE), length = payload + 6 (u16 LE), serial, 0 (from the
//   host), payload, checksum (u16 LE: sum of the bytes from the type to the end of the
//   payload), A5 68. Inside a message a data byte A5 is sent as A5 A5; the host stuffs the
//   payload and checksum and writes the six header bytes as they are.
// - Receive state and the revision-frame match survive between chunks. A message longer
//   than the 104-byte receive buffer is refused as garbage (its checksum cannot be checked).
// - Odd or over-long payloads and malformed patch tables are fatal assertions; nothing the
//   chip sends is.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_asic_transport.h"
#include "zrutl_patch_base.h"

enum {
    ZRME_MEIF_RX_BYTES = 104,
    ZRME_MEIF_MAX_PAYLOAD = 2042,
    ZRME_MEIF_PIECE = 160,
    ZRME_MEIF_PATCH_KINDS = 4,
    ZRME_MEIF_TYPE_STATE_QUERY = 3,
    ZRME_MEIF_TYPE_PATCH = 16,
};

enum {
    MEIF_ACK_MSG = 0,
    MEIF_NACK_MSG = 1,
    MEIF_ERROR_MSG = 2,
    MEIF_STATE_REPORT_MSG = 4,
    MEIF_CONFIG_VALUES_MSG = 8
};

class ZrMeMeifParser : public ZrUtlPatchBase {
  public:
    ZrMeMeifParser(ZrHsm* owner, ZrMeAsicTransport& transport);
    ~ZrMeMeifParser() override;

    void Parse(const u8* bytes, u32 n);
    void SendMessage(u16 type, const u8* payload, u32 n);
    // A record: u16 type, u16 length (with this 6-byte header), u16 spare, payload.
    void SendRecord(const u8* record);
    void SendStateQuery();
    bool SendPatchMsg(u32 kind, u32 piece);
    void Write(const u8* bytes, u32 n);
    u8 GetTxSerial() const { return m_ucTxSerial; }
    void SetTxSerial(u8 s) { m_ucTxSerial = s; }
    // Receive state, serials and the revision match back to construction values.
    void Reset();

    // While AI2AI_MEIF_MESSAGE is being handled.
    u16 GetClass() const;
    u16 GetSerial() const;
    const u8* GetMessage() const;
    u32 GetMessageLength() const;

    // The chip's interface patch tables (chip data, handed in with the chip's files).
    void SetPatchTable(u32 kind, const u8* table, u32 size);
    u32 GetRevision() const { return m_ulRevision; }
    void SetOwner(ZrHsm* owner) { m_pOwner = owner; }

  private:
    void Emit(u8 signal, u8 parameter);
    void ReportGarbage();
    void HandleMessage();
    void Store(u8 b);
    bool WatchRevision(const u8* bytes, u32 n);
    void SendPadded(u16 type, const u8* payload, u32 n, u32 pad);
    void PutStuffed(u8 b, u16* sum);
    void Put(u8 b);
    void Flush();

    ZrHsm* m_pOwner;
    ZrMeAsicTransport& m_rTransport;
    u8 m_aucRx[ZRME_MEIF_RX_BYTES];
    u8 m_ucState;    // 0 idle, 1 start byte seen, 2 in message, 3 escape seen
    u32 m_ulLength;  // unstuffed bytes of the message, also those not stored
    bool m_bGarbage;
    bool m_bMsgValid;
    u8 m_ucTxSerial;
    u8 m_ucRxSerial;
    u8 m_ucMatch;
    u8 m_ucRevSeq;
    u8 m_ucRevCrc;
    u8 m_aucRev[4];
    u32 m_ulRevision;
    u8 m_aucPiece[ZRME_MEIF_PIECE];
    u32 m_ulPiece;
    const u8* m_apucTable[ZRME_MEIF_PATCH_KINDS];
    u32 m_aulTableSize[ZRME_MEIF_PATCH_KINDS];
};
