// The engine's own printf-style formatter: identical output on every platform, bounded
// by the caller's buffer, no allocation.
//
// At most size characters are written; the NUL follows the text only when fewer than
// size characters were produced, and it is never counted. A null buffer, a null format
// or size 0 writes nothing and returns 0. Length modifiers are accepted and ignored,
// except that an 'l' integer argument is read as a long (and cut to 32 bits) so that
// 64-bit callers pass what they print.
#pragma once

#include <stdarg.h>

#include "zr_types.h"

int zrutl_vsnprintf(char* buffer, u32 size, const char* format, va_list ap);
int zrutl_snprintf(char* buffer, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int zrutl_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
