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

// The engine's 96-bit satellite set, reduced to what the maths use, until the
// framework's own set class is in the tree.
class ZrUtlSet96 {
 public:
  ZrUtlSet96() : m_auWords{0, 0, 0} {}
  bool IsMember(int i) const { return Check(i) && (m_auWords[i / 32] >> (i % 32)) & 1u; }
  bool IsNotMember(int i) const { return !IsMember(i); }
  void Insert(int i) {
    if (Check(i)) m_auWords[i / 32] |= 1u << (i % 32);
  }
  void Remove(int i) {
    if (Check(i)) m_auWords[i / 32] &= ~(1u << (i % 32));
  }
  void Clear() { m_auWords[0] = m_auWords[1] = m_auWords[2] = 0; }
  bool IsEmpty() const { return (m_auWords[0] | m_auWords[1] | m_auWords[2]) == 0; }
  int Count() const {
    return __builtin_popcount(m_auWords[0]) + __builtin_popcount(m_auWords[1]) +
           __builtin_popcount(m_auWords[2]);
  }

 private:
  static bool Check(int i) {
    ZRPE_ASSERT(i >= 0 && i < 96);
    return i >= 0 && i < 96;
  }
  uint32_t m_auWords[3];
};

#endif
