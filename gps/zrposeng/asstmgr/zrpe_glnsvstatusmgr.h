/*
 * GLONASS satellite status: per frequency channel, what the last strings 2, 3 and 4
 * said (health, immediate data, orbital slot) and the slot each channel is taken to
 * carry: from the strings, else from a recent ephemeris, else from the almanac seen from
 * the assistance position.
 */
#pragma once

#include "zr_types.h"
#include "zrmepeif_types.h"

class ZrPeAsstMgr;

struct ZrPeGlnStringStatus {
    u8 slot;     // 0 = none
    s8 glnsM;    // -1 unknown
    s8 healthy;  // -1 unknown
};

class ZrPeGlnSvStatusMgr {
  public:
    explicit ZrPeGlnSvStatusMgr(ZrPeAsstMgr* asst);

    // Strings 1-4 of channel k; other numbers change nothing.
    void SetGlonassDataString(const ZrMeGlnsString& s, u32 stringNumber);
    void GetStringStatus(int k, ZrPeGlnStringStatus* out);
    s8 GetChannelForSlot(int slot);
    u8 GetSlotForChannel(int k);
    u8 GetSlotForSvId(int svId);

    ZrPeAsstMgr* m_pAsst;
    struct Strings {
        u32 lms2;
        u8 bn;
        u32 lms3;
        u8 ln;
        u32 lms4;
        u8 n;
        u8 m;
    } m_aStr[14];
    struct Validation {
        u8 count;
        u32 lms;
        u8 slot;
    } m_aVal[14];
    struct Assignment {
        u32 lms;
        u8 slot;
        u32 source;  // 0 none, 1 strings, 2 recent ephemeris, 3 time, position and almanac
        u8 forced;
    } m_aAssign[14];
    u32 m_uNextDupCheck;

  private:
    u32 Now() const;
    bool Fresh(u32 lms) const;
    void CheckDuplicates(u32 now);
    u8 SlotFromAlmanac(int k, u32 now);
};
