// Per-machine state trace.
#include "zrhsm.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"
#include "zrutl_str_format.h"

void ZrHsmTrace::Init(const char* name, s32 index, u32 code) {
    m_code = code;
    m_index = (s16)index;
    m_name = name;
    ZR_ASSERT(name != nullptr);
    ZR_ASSERT((name[0] == 'm' || name[0] == 'p') && name[1] == 'e' && name[2] != '\0');
    m_enabled = zrutl_log_enabled(code & 0xFF);
}

void ZrHsmTrace::LogState(const char* stateName, const ZrHsmEvent* e) const {
    if (!m_enabled) return;
    const char* signal = "Q_INIT";
    int parameter = 0;
    char number[8];
    if (e) {
        signal = m_name[0] == 'p' ? zrhsm_pe_signal_name(e->signal) : zrme_get_signal_name(e->signal);
        if (!signal) {
            zrutl_snprintf(number, 4, "%02d", e->signal);
            signal = number;
        }
        parameter = e->parameter;
    }
    u32 code = m_code & 0xFF;
    if (!zrutl_log_enabled(code)) return;
    if (m_index == -1)
        zrutl_log->Printf(code, "->%s::%s(%s,%i)\n", m_name + 2, stateName, signal, parameter);
    else
        zrutl_log->Printf(code, "->%s%02d::%s(%s,%i)\n", m_name + 2, (int)m_index, stateName, signal,
                          parameter);
}

const char* zrhsm_pe_signal_name(u32 signal) {
    static const char* const kNames[] = {
        "Q_EMPTY_SIG",
        "Q_INIT_SIG",
        "Q_ENTRY_SIG",
        "Q_EXIT_SIG",
        "Q_USER_SIG",
        "US2PE_QUERY_ASST_STATUS",
        "US2PE_CANCEL_QUERY_ASST",
        "US2PE_START_REQUEST",
        "US2PE_STOP_REQUEST",
        "US2PE_STOP_ALL_REQUESTS",
        "US2PE_ASSTDATA",
        nullptr,
        "ME2PE_ME_IS_ON",
        "ME2PE_ME_IS_OFF",
        "ME2PE_NEW_MEAS",
        "PE2PE_WAIT_FOR_USER_TIMEOUT",
        "PE2PE_USER_TIMER_REQUEST",
        "PE2PE_WARM_STANDBY_TIMEOUT1",
        "PE2PE_WARM_STANDBY_TIMEOUT2",
        "PE2PE_WAIT_FOR_ME_STARTUP_TIMEOUT",
        "PE2PE_WATCHDOG",
        "PE2PE_POST_ENTRY_EVENT",
        "PE2PE_ME_DISABLED_NO_MEAS",
        "PE2PE_TIME_TO_WRITE_NVMEM",
        "PE2PE_COMMUNICATION_BREAKDOWN",
        "PE2PE_XEV_REFRESH",
        "PE2PE_LP_EXIT_TIMER",
        "PE2PE_LP_REFRESH_TIMER",
        "PE2PE_LP_COLLECT_NAV_TIMER",
        "PE2PE_LP_NEW_MEAS",
        "PE2PE_LP_ENABLE_LOW_PWR",
        "US2PE_ASST_EXTSENS_DATA",
        "PE2PE_CNTIN_TOUT",
        "US2PE_GOT_CNTIN_REQ",
        "US2PE_GOT_SET_FRQ",
        "US2PE_STOP_CNTIN_REQ",
        "ME2PE_FRQ_MEASURED",
    };
    return signal < sizeof kNames / sizeof kNames[0] ? kNames[signal] : nullptr;
}
