/*
 * Converts between GPS weeks, UTC dates and GLONASS dates through one signed count of seconds. A
 * calendar date becomes a span on the UTC scale, the leap converter shifts it to the GPS scale,
 * and the reverse path undoes both steps before splitting the span into fields. The converter
 * holds the only changeable state the conversions depend on, so its offset and leap event must be
 * set before times are converted through it. A GNSS time without a converter treats the two scales
 * as equal.
 */
#include "zrpe_gnsstime.h"

namespace {

const int32_t kDaySeconds = 86400;
const int32_t kCycleDays = 146097;    // 400 Gregorian years
const int32_t kCycleWeeks = 20871;    // the same, exactly
const int32_t kMoscowOffset = 10800;  // GLONASS time runs 3 h ahead of UTC

// Days from the start of a 400-year cycle to the start of its year y (0..400);
// year 0 of the cycle is a leap year.
int32_t DaysBeforeYear(int32_t y) {
    // Counts leap years before y, with year 0 included: y = 1 gives 365 + 1 - 1 + 1 = 366.
    return y * 365 + (y + 3) / 4 - (y + 99) / 100 + (y + 399) / 400;
}

// Rounds down where plain division rounds toward zero, so year -1 falls in cycle -1 as year 399
// and DaysBeforeYear never sees a negative year.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

const int16_t kCumDays[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                 {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

}  // namespace

const ZrPeTimeSpan kZrPeGpsEpoch(103312, 86400);

// The 64-bit product matters: 103312 weeks in seconds overflow 32 bits. Seconds beyond a week
// carry over, so (1, -1) becomes 0 weeks, 604799 s.
void ZrPeTimeSpan::Set(int32_t weeks, int32_t seconds) {
    *this = FromSeconds(int64_t(weeks) * kWeekSeconds + seconds);
}

// Equality compares weeks and seconds field by field, so it relies on this single normal form for
// each total.
ZrPeTimeSpan ZrPeTimeSpan::FromSeconds(int64_t seconds) {
    // Truncating division gives seconds with the sign of the weeks.
    ZrPeTimeSpan s;
    s.m_lWeeks = static_cast<int32_t>(seconds / kWeekSeconds);
    s.m_lSeconds = static_cast<int32_t>(seconds % kWeekSeconds);
    return s;
}

ZrPeTimeSpan ZrPeTimeSpan::FromCalendar(int32_t year, int32_t day, int32_t hour, int32_t minute,
                                        int32_t second) {
    const int64_t cycles = FloorDiv(year, 400);
    const int32_t y = static_cast<int32_t>(year - cycles * 400);
    const int64_t days = int64_t(day) - 1 + DaysBeforeYear(y);
    const int64_t secs = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return FromSeconds(cycles * kCycleWeeks * int64_t(kWeekSeconds) + secs);
}

void ZrPeTimeSpan::ToCalendar(int32_t* year, int32_t* dayOfYear, int32_t* hour, int32_t* minute,
                              int32_t* second, bool insertedLeap) const {
    int64_t total = TotalSeconds();
    // The inserted second is the last second of the minute before the event.
    if (insertedLeap) total -= 1;
    if (total < 0) {
        *year = 0;
        *dayOfYear = 1;
        *hour = *minute = *second = 0;
        return;
    }
    int64_t days = total / kDaySeconds;
    const int32_t sod = static_cast<int32_t>(total % kDaySeconds);
    const int64_t cycles = days / kCycleDays;
    const int32_t d = static_cast<int32_t>(days % kCycleDays);
    // The estimate from the mean year length can be off near a year boundary, and the loops below
    // correct it. Day 365 gives year 0, whose last day it is; day 366 gives year 1, day 1.
    int32_t y = static_cast<int32_t>(int64_t(d) * 400 / kCycleDays);
    while (y > 0 && DaysBeforeYear(y) > d) y--;
    while (y < 399 && DaysBeforeYear(y + 1) <= d) y++;
    *year = static_cast<int32_t>(cycles * 400 + y);
    *dayOfYear = d - DaysBeforeYear(y) + 1;
    *hour = sod / 3600;
    *minute = sod / 60 % 60;
    *second = insertedLeap ? 60 : sod % 60;
}

// In a leap year day 60 is not above 60 and stays February 29; otherwise it exceeds 59 and becomes
// March 1.
void zrpe_day_of_year_to_date(int32_t year, int32_t dayOfYear, uint8_t* month, uint8_t* day) {
    const int16_t* cum = kCumDays[ZrPeTimeSpan::IsLeapYear(year) ? 1 : 0];
    int m = 1;
    while (m < 12 && dayOfYear > cum[m]) m++;
    *month = static_cast<uint8_t>(m);
    *day = static_cast<uint8_t>(dayOfYear - cum[m - 1]);
}

int32_t zrpe_date_to_day_of_year(int32_t year, int32_t month, int32_t day) {
    // The clamp keeps the table index in range; the day itself is added unchecked.
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    return kCumDays[ZrPeTimeSpan::IsLeapYear(year) ? 1 : 0][month - 1] + day;
}

void ZrPeLeapConverter::SetOffset(const ZrPeTimeSpan& offset, const ZrPeTimeSpan& gpsNow) {
    m_offset = offset;
    // Once cleared, the pending seconds are no longer added, so from the event on the offset alone
    // must carry them.
    if (m_lPending != 0 && m_leapEvent + offset <= gpsNow) m_lPending = 0;
}

void ZrPeLeapConverter::SetLeapEvent(const ZrPeTimeSpan& utcEvent, int32_t pending) {
    m_leapEvent = utcEvent;
    m_lPending = pending;
}

ZrPeTimeSpan ZrPeLeapConverter::UtcToGps(const ZrPeTimeSpan& utc, bool insertedLeap) const {
    ZrPeTimeSpan gps = utc + m_offset;
    if (m_lPending != 0) {
        // Second 60 normalises to the same span as the event, and only the flag separates them.
        // With offset 15 and one second pending, 23:59:60 maps to event + 15 and 00:00:00 to event
        // + 16.
        const bool after = m_leapEvent < utc || (utc == m_leapEvent && !insertedLeap);
        if (after) gps = gps + ZrPeTimeSpan::FromSeconds(m_lPending);
    }
    return gps;
}

ZrPeTimeSpan ZrPeLeapConverter::GpsToUtc(const ZrPeTimeSpan& gps, bool* insertedLeap) const {
    ZrPeTimeSpan utc = gps - m_offset;
    if (insertedLeap) *insertedLeap = false;
    if (m_lPending == 0) return utc;
    if (m_lPending > 0 && utc == m_leapEvent) {
        if (insertedLeap) *insertedLeap = true;
        return utc;
    }
    const ZrPeTimeSpan pending = ZrPeTimeSpan::FromSeconds(m_lPending);
    // Assumes the event has passed, then takes that back if the result lands before it. With
    // offset 15 and 1 pending, event + 16 gives the event itself, while event + 14 gives event - 2
    // and is restored to event - 1.
    utc = utc - pending;
    if (utc < m_leapEvent) utc = utc + pending;
    return utc;
}

void ZrPeGnssTime::ToGps(int32_t* week, int32_t* seconds) const {
    const ZrPeTimeSpan s = m_span - kZrPeGpsEpoch;
    *week = s.m_lWeeks;
    *seconds = s.m_lSeconds;
}

ZrPeTimeSpan ZrPeGnssTime::Utc(bool* insertedLeap) const {
    // Without a converter the flag is written unconditionally, so callers must pass a valid
    // pointer.
    if (m_pConv) return m_pConv->GpsToUtc(m_span, insertedLeap);
    *insertedLeap = false;
    return m_span;
}

void ZrPeGnssTime::ToUtc(ZrPeUtcCalendar* out) const {
    bool leap = false;
    const ZrPeTimeSpan utc = Utc(&leap);
    int32_t year, doy, h, m, s;
    utc.ToCalendar(&year, &doy, &h, &m, &s, leap);
    out->year = year;
    zrpe_day_of_year_to_date(year, doy, &out->month, &out->day);
    out->hour = static_cast<uint8_t>(h);
    out->minute = static_cast<uint8_t>(m);
    out->second = static_cast<uint8_t>(s);
}

void ZrPeGnssTime::ToGlns(ZrPeGlnsTime* out) const {
    bool leap = false;
    const ZrPeTimeSpan moscow = Utc(&leap) + ZrPeTimeSpan::FromSeconds(kMoscowOffset);
    int32_t year, doy, h, m, s;
    moscow.ToCalendar(&year, &doy, &h, &m, &s, leap);
    // Folds the year into its four-year interval: day 365 of 2011 has k = 3 and becomes 365 + 1095
    // + 1 = day 1461 of 2008.
    const int32_t k = ((year % 4) + 4) % 4;
    if (k != 0) {
        const int32_t first = year - k;
        doy += k * 365 + (ZrPeTimeSpan::IsLeapYear(first) ? 1 : 0);
        year = first;
    }
    out->year = year;
    out->day = static_cast<int16_t>(doy);
    out->hour = static_cast<int8_t>(h);
    out->minute = static_cast<int8_t>(m);
    out->second = static_cast<int8_t>(s);
}

bool ZrPeGnssTime::FromGlns(const ZrPeGlnsTime& g) {
    if (g.day < 1 || g.day > 1461 || g.hour < 0 || g.hour > 23 || g.minute < 0 || g.minute > 59 ||
        g.second < 0 || g.second > 60)
        return false;
    const bool inserted = g.second == 60;
    // Moscow hours 0 to 2 give a negative UTC hour, which carries into the previous day.
    const ZrPeTimeSpan utc = ZrPeTimeSpan::FromCalendar(g.year, g.day, g.hour - 3, g.minute, g.second);
    m_span = m_pConv ? m_pConv->UtcToGps(utc, inserted) : utc;
    return true;
}

ZrPeGnssTime ZrPeGnssTime::Closest(const ZrPeGnssTime& t, const ZrPeTimeSpan& d, const ZrPeGnssTime& ref) {
    const ZrPeGnssTime plus = t + d;
    const ZrPeGnssTime minus = t - d;
    ZrPeGnssTime best = t;
    int64_t bestErr = (t - ref).Abs().TotalSeconds();
    const int64_t ePlus = (plus - ref).Abs().TotalSeconds();
    const int64_t eMinus = (minus - ref).Abs().TotalSeconds();
    // Strict comparisons keep t on a tie. With d of one day and t 86100 s before ref, t + d is
    // only 300 s away and wins.
    if (ePlus < bestErr) {
        best = plus;
        bestErr = ePlus;
    }
    if (eMinus < bestErr) best = minus;
    return best;
}
