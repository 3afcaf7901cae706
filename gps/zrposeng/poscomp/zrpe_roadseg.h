// Road segments: straight stretches of known road (a point, a heading, a length and the
// half-width of the corridor) found by a row index over whole degrees of latitude, as the
// terrain tiles are; a position inside a segment's corridor can be snapped onto its centre
// line.
//
// Entry (20 bytes, little-endian): u8 flags (bit 0 southern latitude, bit 1 one-way, bit 2
// second flag), 3 reserved, u32 |latitude| x 2^23 / 90, i32 longitude x 2^24 / 360, u16
// heading x 100 (degrees from north), u8 half-width (m), 1 reserved, u16 length (m), 2
// reserved. Row (4 bytes): first and last entry numbers, 1-based; {0, 0} empty.
#pragma once
#include "zr_types.h"
#include "zrpe_inc/zrpe_geodesy.h"

struct ZrPeRoadSeg {
    f32 lat, lon;   // degrees
    f32 halfWidth;  // m
    f32 heading;    // degrees
    f32 length;     // m
    u8 oneWay, second;
};

// The filter's current segment.
struct ZrPeRoadSegGeom {
    f64 halfWidth;
    f64 heading, headingDeg;  // rad, degrees
    u8 oneWay, second;
    f64 length;
    f64 cosH, sinH, tanH;
    f64 northHalfWidth;  // the corridor's half-width measured along north
    ZrPeLla origin;
    ZrPeNed boxMin, boxMax;  // m from the origin
    u8 valid;
};

class ZrPeRoadSegTable {
  public:
    enum { kEntryBytes = 20, kEntries = 100, kRows = 102, kFirstRow = -39, kLastRow = 62 };
    ZrPeRoadSegTable();
    virtual ~ZrPeRoadSegTable() {}
    virtual s32 GetTileCount() const { return m_count; }
    virtual const u8* GetTile(s32 i) const { return m_entries + kEntryBytes * i; }
    virtual s32 GetRowCount() const { return m_rowCount; }
    virtual const u8* GetRow(s32 r) const { return m_rows + 4 * r; }
    // The entry (0-based) whose corridor holds the position, and, with a heading (rad; a
    // negative one is none), whose direction matches it; -1 when none. *inBox is set when a
    // corridor's box was reached.
    virtual s32 FindSegment(f64 lat, f64 lon, f64 heading, u8* inBox);

    // The row of a latitude (its whole part in single precision, toward zero), -1 outside.
    static s32 RowIndex(f64 lat);
    static ZrPeRoadSeg DecodeSegment(const u8* entry);
    static ZrPeRoadSegGeom BuildGeometry(const ZrPeRoadSeg& s);
    static bool TestPosition(const ZrPeRoadSegGeom& g, f64 lat, f64 lon, f64 heading, u8* inBox);
    static bool ProjectOnSegment(const ZrPeRoadSegGeom& g, f64 lat, f64 lon, ZrPeLla* out);
    void SetSegment(const ZrPeRoadSegGeom& g) { m_current = g; }
    void ClearSegment() { m_current = ZrPeRoadSegGeom{}; }
    const ZrPeRoadSegGeom& Current() const { return m_current; }

  private:
    s32 m_count;
    u8 m_entries[kEntryBytes * kEntries];
    s32 m_rowCount;
    u8 m_rows[4 * kRows];
    s32 m_firstRow, m_lastRow;
    ZrPeRoadSegGeom m_current;
};
