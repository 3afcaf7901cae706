/*
 * Position-engine maths: the few engine-framework services they use.
 *
 * The maths only need an assertion (a programming error stops the engine) and a
 * guarded log line. Both go through these two macros so that the maths stay free
 * of the framework's classes.
 */
#ifndef ZRPE_FW_H
#define ZRPE_FW_H

#include <stdint.h>

/* Stops the engine with reason ASSERT; does not return to the caller's work. */
void zrpe_assert_failed(const char* file, int line);

#define ZRPE_ASSERT(cond)                                  \
  do {                                                     \
    if (!(cond)) zrpe_assert_failed(__FILE__, __LINE__);   \
  } while (0)

/* true when log code (facility * 8 + level) is switched on. */
bool zrpe_log_enabled(int code);
/* One formatted line under the code; callers test zrpe_log_enabled first. */
void zrpe_log_printf(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#define ZRPE_LOG(code, ...)                                 \
  do {                                                      \
    if (zrpe_log_enabled(code)) zrpe_log_printf(code, __VA_ARGS__); \
  } while (0)

#endif
