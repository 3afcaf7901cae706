// Until the measurement engine's own signal table is in, only the framework's reserved
// signals have names; every other number is traced as a number.
#include "zrme_signal_name.h"

const char* zrme_get_signal_name(u32 signal) {
    static const char* const kReserved[] = {"Q_EMPTY_SIG", "Q_INIT_SIG", "Q_ENTRY_SIG", "Q_EXIT_SIG", "Q_USER_SIG"};
    return signal < 5 ? kReserved[signal] : nullptr;
}
