// Until the engine framework's log record exists these go to the platform log; an
// assertion aborts the daemon, as an assertion without a log record must.
#include "zrpe_fw.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"

void zrpe_assert_failed(const char* file, int line) {
  __android_log_print(ANDROID_LOG_FATAL, "zrgps", "Assertion failed in %s:%d\n", file, line);
  abort();
}

bool zrpe_log_enabled(int code) { return false; }

void zrpe_log_printf(int code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(ANDROID_LOG_DEBUG, "zrgps", fmt, ap);
  va_end(ap);
}
