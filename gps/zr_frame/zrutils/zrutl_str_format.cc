#include "zrutl_str_format.h"

#include <math.h>
#include <string.h>

#include "zrutl_log.h"

namespace {

struct Out {
    char* buf;
    u32 size;
    u32 pos;
    bool full;  // size characters reached: the rest of the format is not processed
    void put(char c) {
        if (pos >= size) {
            full = true;
            return;
        }
        buf[pos++] = c;
        if (pos >= size) full = true;
    }
    void puts(const char* s, u32 n) {
        for (u32 i = 0; i < n && !full; ++i) put(s[i]);
    }
    void pad(char c, int n) {
        for (int i = 0; i < n && !full; ++i) put(c);
    }
};

// The flags, width and precision of one conversion.
struct Conv {
    bool left, plus, space, zero, alt;
    int width;
    int prec;  // -1: none given
};

const double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                         1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
const u64 kPow10i[] = {1ull,
                       10ull,
                       100ull,
                       1000ull,
                       10000ull,
                       100000ull,
                       1000000ull,
                       10000000ull,
                       100000000ull,
                       1000000000ull,
                       10000000000ull,
                       100000000000ull,
                       1000000000000ull,
                       10000000000000ull,
                       100000000000000ull,
                       1000000000000000ull,
                       10000000000000000ull,
                       100000000000000000ull};

// Decimal digits of v into d (most significant first); returns the count.
int u64_digits(u64 v, char* d) {
    char tmp[40];
    int n = 0;
    do {
        ZR_ASSERT(n < 39);
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i) d[i] = tmp[n - 1 - i];
    return n;
}

void fmt_int(Out& o, const Conv& s, char conv, u32 bits) {
    char digits[40];
    int nd = 0;
    char sign = 0;
    u32 mag = bits;
    if (conv == 'd' || conv == 'i') {
        s32 v = (s32)bits;
        if (v < 0) {
            sign = '-';
            mag = 0u - bits;
        }
    }
    if (conv == 'd' || conv == 'i' || conv == 'u') {
        if (!sign && s.plus)
            sign = '+';
        else if (!sign && s.space)
            sign = ' ';
        nd = u64_digits(mag, digits);
    } else {
        u32 base = conv == 'o' ? 8 : 16;
        const char* alpha = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[40];
        do {
            tmp[nd++] = alpha[mag % base];
            mag /= base;
        } while (mag);
        for (int i = 0; i < nd; ++i) digits[i] = tmp[nd - 1 - i];
    }
    const char* prefix = "";
    if (s.alt) {
        if (conv == 'x')
            prefix = "0x";
        else if (conv == 'X')
            prefix = "0X";
        else if (conv == 'o' && digits[0] != '0')
            prefix = "0";
    }
    int fill = s.width - nd - (sign ? 1 : 0);
    if (fill < 0) fill = 0;
    if (sign) o.put(sign);
    o.puts(prefix, (u32)strlen(prefix));
    if (!s.left) o.pad(s.zero ? '0' : ' ', fill);
    o.puts(digits, (u32)nd);
    if (s.left) o.pad(' ', fill);
}

void fmt_str(Out& o, const Conv& s, const char* str) {
    if (!str) str = "(null)";
    u32 len = (u32)strlen(str);
    u32 limit = s.prec >= 0 ? (u32)s.prec : (o.size - o.pos);
    u32 padding = (s.width > 0 && len < (u32)s.width) ? (u32)s.width - len : 0;
    u32 used = 0;
    if (!s.left) {
        for (u32 i = 0; i < padding && used < limit; ++i, ++used) o.put(' ');
        for (u32 i = 0; i < len && used < limit; ++i, ++used) o.put(str[i]);
    } else {
        for (u32 i = 0; i < len && used < limit; ++i, ++used) o.put(str[i]);
        for (u32 i = 0; i < padding && used < limit; ++i, ++used) o.put(' ');
    }
}

// Writes the whole part of a non-negative integral double (below 10^18).
int whole_digits(double ip, char* d) {
    u64 v = (u64)ip;
    if (v < 1000000000ull) return u64_digits(v, d);
    u64 high = v / 1000000000ull, low = v % 1000000000ull;
    ZR_ASSERT(high * 1000000000ull + low == v);
    int n = u64_digits(high, d);
    char tmp[12];
    int nl = u64_digits(low, tmp);
    for (int i = 0; i < 9 - nl; ++i) d[n++] = '0';
    for (int i = 0; i < nl; ++i) d[n++] = tmp[i];
    return n;
}

// Integer part and prec fraction digits of a non-negative value, rounded half up.
int fixed_body(double x, int prec, char* out, bool* carried_to_ten) {
    double ip = floor(x);
    double fp = x - ip;
    u64 frac = 0;
    if (prec > 0) {
        double scaled = (fp + 0.5 / kPow10[prec]) * kPow10[prec];
        frac = (u64)scaled;
        if (frac >= kPow10i[prec]) {
            ip += 1.0;
            frac = 0;
        }
    } else if (fp >= 0.5) {
        ip += 1.0;
    }
    if (carried_to_ten) *carried_to_ten = ip >= 10.0;
    int n = whole_digits(ip, out);
    if (prec > 0) {
        out[n++] = '.';
        char tmp[24];
        int nf = u64_digits(frac, tmp);
        for (int i = 0; i < prec - nf; ++i) out[n++] = '0';
        for (int i = 0; i < nf; ++i) out[n++] = tmp[i];
    }
    return n;
}

void strip_zeros(char* d, int* n) {
    bool has_point = false;
    for (int i = 0; i < *n; ++i)
        if (d[i] == '.') has_point = true;
    if (!has_point) return;
    while (*n > 0 && d[*n - 1] == '0') --*n;
    if (*n > 0 && d[*n - 1] == '.') --*n;
}

// Mantissa digits and exponent of e-style output into d; returns the count.
int exp_body(double x, int prec, char letter, bool strip, char* d) {
    int e = 0;
    double m = x;
    if (x != 0.0) {
        e = (int)floor(log10(x));
        if (e < -299)
            m = (x * 1e100) / pow(10.0, e + 100);
        else
            m = x / pow(10.0, e);
        // log10 may land one off for values near a power of ten.
        if (m >= 10.0) {
            m /= 10.0;
            ++e;
        } else if (m < 1.0) {
            m *= 10.0;
            --e;
        }
    }
    bool ten = false;
    int n = fixed_body(m, prec, d, &ten);
    if (ten) {
        ++e;
        n = fixed_body(m / 10.0, prec, d, nullptr);
    }
    if (strip) strip_zeros(d, &n);
    d[n++] = letter;
    d[n++] = e < 0 ? '-' : '+';
    int ae = e < 0 ? -e : e;
    d[n++] = (char)('0' + (ae / 100) % 10);
    d[n++] = (char)('0' + (ae / 10) % 10);
    d[n++] = (char)('0' + ae % 10);
    return n;
}

void fmt_float(Out& o, const Conv& s, char conv, double v) {
    if (isnan(v)) {
        o.puts("0.NaN", 5);
        return;
    }
    if (isinf(v)) {
        o.puts("1.!FINITE", 9);
        return;
    }
    char sign = 0;
    if (signbit(v) && v != 0.0)
        sign = '-';
    else if (s.plus)
        sign = '+';
    else if (s.space)
        sign = ' ';
    double x = fabs(v);
    int p = s.prec < 0 ? 6 : s.prec;
    if (p < 1) p = 0;
    if (p > 17) p = 17;
    if (conv == 'f' && x != 0.0 && log10(x) > 17) {
        static const char kTooBig[] = "-[%f -> %g as number too big!]-";
        o.puts(kTooBig, sizeof kTooBig - 1);
        conv = 'g';
    }
    char d[96];
    int n;
    if (conv == 'g' || conv == 'G') {
        double small = 1.0;
        for (int i = 0; i < p / 3; ++i) small *= 0.1;
        if (x != 0.0 && (x >= 1000000.0 || x < small))
            n = exp_body(x, p > 0 ? p - 1 : 0, conv == 'g' ? 'e' : 'E', true, d);
        else {
            n = fixed_body(x, p, d, nullptr);
            strip_zeros(d, &n);
        }
    } else if (conv == 'e' || conv == 'E') {
        n = exp_body(x, p, conv, false, d);
    } else {
        n = fixed_body(x, p, d, nullptr);
    }
    int fill = s.width - n - (sign ? 1 : 0);
    if (fill < 0) fill = 0;
    if (!s.left && !s.zero) o.pad(' ', fill);
    if (sign) o.put(sign);
    if (!s.left && s.zero) o.pad('0', fill);
    o.puts(d, (u32)n);
    if (s.left) o.pad(' ', fill);
}

void unsupported(Out& o, const char* from, const char* to) {
    static const char kText[] = "***Unsupported format***:'";
    o.puts(kText, sizeof kText - 1);
    o.puts(from, (u32)(to - from));
    o.put('\'');
    o.put('\n');
    if (o.full && o.pos > 0) {
        // The text was cut: end it with a NUL in its last character.
        o.buf[o.pos - 1] = '\0';
        o.pos -= 1;
    }
}

}  // namespace

int zrutl_vsnprintf(char* buffer, u32 size, const char* format, va_list ap) {
    if (!buffer || !format || size == 0) return 0;
    Out o{buffer, size, 0, false};
    const char* f = format;
    while (*f && !o.full) {
        if (*f != '%') {
            o.put(*f++);
            continue;
        }
        const char* start = f++;
        if (*f == '%') {
            o.put('%');
            ++f;
            continue;
        }
        Conv s{false, false, false, false, false, 0, -1};
        for (;; ++f) {
            if (*f == '-')
                s.left = true;
            else if (*f == '+')
                s.plus = true;
            else if (*f == ' ')
                s.space = true;
            else if (*f == '0')
                s.zero = true;
            else if (*f == '#')
                s.alt = true;
            else if (*f == '\'') {
            } else
                break;
        }
        if (*f == '*') {
            int w = va_arg(ap, int);
            if (w < 0) {
                s.left = true;
                w = w == INT32_MIN ? INT32_MAX : -w;
            }
            s.width = w;
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') {
                if (s.width < 100000) s.width = s.width * 10 + (*f - '0');
                ++f;
            }
        }
        if (*f == '.') {
            ++f;
            s.prec = 0;
            if (*f == '*') {
                int pr = va_arg(ap, int);
                s.prec = pr < 0 ? 0 : pr;
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') {
                    if (s.prec < 100000) s.prec = s.prec * 10 + (*f - '0');
                    ++f;
                }
            }
        }
        int longs = 0;
        bool bad = false;
        for (;; ++f) {
            if (*f == 'h' || *f == 'L') continue;
            if (*f == 'l') {
                if (++longs > 1) bad = true;
                continue;
            }
            break;
        }
        char c = *f;
        if (bad || c == '\0') {
            unsupported(o, start, c == '\0' ? f : f + 1);
            break;
        }
        switch (c) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                u32 bits = longs ? (u32)va_arg(ap, long) : (u32)va_arg(ap, int);
                fmt_int(o, s, c, bits);
                break;
            }
            case 'c':
                o.put((char)va_arg(ap, int));
                break;
            case 's':
                fmt_str(o, s, va_arg(ap, const char*));
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
                fmt_float(o, s, c, va_arg(ap, double));
                break;
            default:
                unsupported(o, start, f + 1);
                goto done;
        }
        ++f;
    }
done:
    if (o.pos < size) buffer[o.pos] = '\0';
    return (int)o.pos;
}

int zrutl_snprintf(char* buffer, u32 size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = zrutl_vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

int zrutl_sprintf(char* buffer, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = zrutl_vsnprintf(buffer, 65535, format, ap);
    va_end(ap);
    return n;
}
