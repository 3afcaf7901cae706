// Event queue: one front slot plus a ring of n entries supplied by the owner.
#include "zrhsm.h"
#include "zrutl_log.h"

u32 ZrHsmQueue::Init(ZrHsmEvent* storage, u32 n) {
    m_capacity = (u16)n;
    m_ringStart = m_write = m_read = storage;
    m_ringEnd = storage + n;
    m_count = 0;
    m_highWater = 0;
    m_readyBit = 1;
    m_readyFlags = 0;
    m_front.signal = 0;
    m_front.parameter = 0;
    return 1;
}

u32 ZrHsmQueue::PostFifo(u8 signal, u8 parameter) {
    ZR_ASSERT(signal != 0);
    if (m_front.signal == 0) {
        m_front.signal = signal;
        m_front.parameter = parameter;
        m_readyFlags |= m_readyBit;
        return 1;
    }
    if (m_count >= m_capacity) return 0;
    ++m_count;
    if (m_count > m_highWater) m_highWater = m_count;
    m_write->signal = signal;
    m_write->parameter = parameter;
    if (++m_write == m_ringEnd) m_write = m_ringStart;
    return 1;
}

u32 ZrHsmQueue::PostLifo(u8 signal, u8 parameter) {
    ZR_ASSERT(signal != 0);
    if (m_front.signal == 0) {
        m_front.signal = signal;
        m_front.parameter = parameter;
        m_readyFlags |= m_readyBit;
        return 1;
    }
    if (m_count >= m_capacity) return 0;
    ++m_count;
    if (m_count > m_highWater) m_highWater = m_count;
    if (m_read == m_ringStart) m_read = m_ringEnd;
    --m_read;
    *m_read = m_front;
    m_front.signal = signal;
    m_front.parameter = parameter;
    return 1;
}

ZrHsmEvent ZrHsmQueue::Get() {
    ZrHsmEvent e = m_front;
    if (e.signal == 0) return e;
    if (m_count > 0) {
        --m_count;
        m_front = *m_read;
        if (++m_read == m_ringEnd) m_read = m_ringStart;
    } else {
        m_front.signal = 0;
        m_front.parameter = 0;
        m_readyFlags &= (u8)~m_readyBit;
    }
    return e;
}
