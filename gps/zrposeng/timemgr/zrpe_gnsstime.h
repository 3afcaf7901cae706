/*
 * GNSS time arithmetic: spans of whole weeks and seconds counted from the start of
 * year 0 of the proleptic Gregorian calendar, calendar conversions, and the
 * leap-second converter between the GPS and UTC scales.
 *
 * Ground rules: plain values, no allocation, no engine state; every routine runs on
 * the engine thread of whoever calls it. GPS time, UTC calendar time and GLONASS
 * calendar time (Moscow time, four-year intervals) all pass through a span.
 */
#ifndef ZRPE_GNSSTIME_H
#define ZRPE_GNSSTIME_H

#include <stdint.h>

// A span of time, always normalised with a week of 604800 s: the seconds carry the
// sign of the weeks (0..604799 for non-negative spans, -604799..0 for negative ones).
class ZrPeTimeSpan {
  public:
    static const int32_t kWeekSeconds = 604800;

    int32_t m_lWeeks;
    int32_t m_lSeconds;

    ZrPeTimeSpan() : m_lWeeks(0), m_lSeconds(0) {}
    ZrPeTimeSpan(int32_t weeks, int32_t seconds) { Set(weeks, seconds); }

    void Clear() { m_lWeeks = m_lSeconds = 0; }
    void Set(int32_t weeks, int32_t seconds);
    static ZrPeTimeSpan FromSeconds(int64_t seconds);
    int64_t TotalSeconds() const { return int64_t(m_lWeeks) * kWeekSeconds + m_lSeconds; }

    bool operator==(const ZrPeTimeSpan& o) const {
        return m_lWeeks == o.m_lWeeks && m_lSeconds == o.m_lSeconds;
    }
    bool operator!=(const ZrPeTimeSpan& o) const { return !(*this == o); }
    bool operator<(const ZrPeTimeSpan& o) const { return TotalSeconds() < o.TotalSeconds(); }
    bool operator<=(const ZrPeTimeSpan& o) const { return TotalSeconds() <= o.TotalSeconds(); }
    ZrPeTimeSpan operator+(const ZrPeTimeSpan& o) const {
        return FromSeconds(TotalSeconds() + o.TotalSeconds());
    }
    ZrPeTimeSpan operator-(const ZrPeTimeSpan& o) const {
        return FromSeconds(TotalSeconds() - o.TotalSeconds());
    }
    ZrPeTimeSpan operator-() const { return FromSeconds(-TotalSeconds()); }
    ZrPeTimeSpan Abs() const { return TotalSeconds() < 0 ? -*this : *this; }

    // Calendar date to span: day counts from 1 within the year and may run past the
    // year's end into the following years (a GLONASS day of the four-year interval is
    // taken with the interval's first year). Hours, minutes and seconds may be negative
    // or past their range; the result is normalised.
    static ZrPeTimeSpan FromCalendar(int32_t year, int32_t day, int32_t hour, int32_t minute, int32_t second);
    // Span to calendar: year, day of year (1..366), hour, minute, second. A span that
    // the converter reported as an inserted leap second is given as second 60 of the
    // minute before it. Spans before year 0 are not calendar dates: year 0, day 1.
    void ToCalendar(int32_t* year, int32_t* dayOfYear, int32_t* hour, int32_t* minute, int32_t* second,
                    bool insertedLeap = false) const;

    static bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
};

// 1980-01-06 00:00:00 counted from the start of year 0: GPS week 0, second 0.
extern const ZrPeTimeSpan kZrPeGpsEpoch;

// GPS-UTC offset with an announced leap event. A converter starts with offset 0 and
// nothing pending.
class ZrPeLeapConverter {
  public:
    ZrPeTimeSpan m_offset;     // GPS - UTC
    ZrPeTimeSpan m_leapEvent;  // UTC instant at which the pending seconds take effect
    int32_t m_lPending;        // leap seconds announced for the event (may be negative)

    ZrPeLeapConverter() : m_lPending(0) {}

    // Stores the offset; pending seconds are cleared once the event (on the GPS scale
    // with the new offset) is not after the GPS instant given.
    void SetOffset(const ZrPeTimeSpan& offset, const ZrPeTimeSpan& gpsNow);
    void SetLeapEvent(const ZrPeTimeSpan& utcEvent, int32_t pending);

    // insertedLeap marks a UTC instant given as second 60 (the inserted second).
    ZrPeTimeSpan UtcToGps(const ZrPeTimeSpan& utc, bool insertedLeap = false) const;
    // *insertedLeap (optional) is set when the GPS instant is the inserted leap second.
    ZrPeTimeSpan GpsToUtc(const ZrPeTimeSpan& gps, bool* insertedLeap = nullptr) const;
};

struct ZrPeUtcCalendar {
    int32_t year;
    uint8_t month, day, hour, minute, second;
};

// GLONASS calendar time, Moscow time (UTC + 3 h): year is the first year of the
// four-year interval, day counts 1..1461 within it.
struct ZrPeGlnsTime {
    int32_t year;
    int16_t day;
    int8_t hour, minute, second;
};

// Day of year (1..366) to month and day, and back.
void zrpe_day_of_year_to_date(int32_t year, int32_t dayOfYear, uint8_t* month, uint8_t* day);
int32_t zrpe_date_to_day_of_year(int32_t year, int32_t month, int32_t day);

// A GPS-scale instant with the converter that applies to it (may be none: offset 0).
class ZrPeGnssTime {
  public:
    ZrPeTimeSpan m_span;  // from the start of year 0, GPS scale
    const ZrPeLeapConverter* m_pConv;

    ZrPeGnssTime() : m_pConv(nullptr) {}
    ZrPeGnssTime(const ZrPeTimeSpan& span, const ZrPeLeapConverter* conv) : m_span(span), m_pConv(conv) {}

    ZrPeGnssTime operator+(const ZrPeTimeSpan& d) const { return ZrPeGnssTime(m_span + d, m_pConv); }
    ZrPeGnssTime operator-(const ZrPeTimeSpan& d) const { return ZrPeGnssTime(m_span - d, m_pConv); }
    ZrPeTimeSpan operator-(const ZrPeGnssTime& o) const { return m_span - o.m_span; }

    void FromGps(int32_t week, int32_t seconds) { m_span = ZrPeTimeSpan(week, seconds) + kZrPeGpsEpoch; }
    void ToGps(int32_t* week, int32_t* seconds) const;
    // UTC calendar (second 60 during an inserted leap second).
    void ToUtc(ZrPeUtcCalendar* out) const;
    // False when the calendar time is out of range (day outside 1..1461, fields out of
    // their ranges); the time is then left as it was.
    bool FromGlns(const ZrPeGlnsTime& g);
    void ToGlns(ZrPeGlnsTime* out) const;
    // The one of t, t + d and t - d nearest to ref (resolves a day ambiguity).
    static ZrPeGnssTime Closest(const ZrPeGnssTime& t, const ZrPeTimeSpan& d, const ZrPeGnssTime& ref);

  private:
    ZrPeTimeSpan Utc(bool* insertedLeap) const;
};

#endif
