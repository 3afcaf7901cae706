// Hierarchical state machines, active objects, event queues, timers and the event pump.
//
// Ground rules
// - Everything runs on the daemon's main thread; nothing is locked, nothing allocates.
// - A state handler takes (machine, event) and returns null when it handled the event
//   (for Q_INIT_SIG: took its initial transition) or its superstate's handler otherwise.
//   Handlers are plain functions; a handler casts the machine to its own class.
// - Events are two bytes copied by value. Queues use storage supplied by their owners;
//   timers are members of their owners; the pump is one table of 61 priority slots.
// - Timers read the millisecond clock cached in the engine's log record, which the pump
//   refreshes at the start and end of every turn.
// - Misuse (bad priorities, transitions outside a handler, too deep nesting) is a fatal
//   assertion; a post to a full queue returns 0 and the event is lost.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"

struct ZrHsmEvent {
    u8 signal;  // 0 means no event
    u8 parameter;
};

enum {
    Q_EMPTY_SIG = 0,
    Q_INIT_SIG = 1,
    Q_ENTRY_SIG = 2,
    Q_EXIT_SIG = 3,
    Q_USER_SIG = 4,
};

class ZrHsm;
typedef void (*ZrHsmPseudoState)(void);
typedef ZrHsmPseudoState (*ZrHsmState)(ZrHsm* me, const ZrHsmEvent* e);

// What a handler returns for an event it passes up to its superstate.
#define ZR_HSM_SUPER(state) (reinterpret_cast<ZrHsmPseudoState>(state))
#define ZR_HSM_HANDLED (static_cast<ZrHsmPseudoState>(nullptr))

// The four reserved events {0,0} .. {3,0}, built by the event pump's constructor.
extern const ZrHsmEvent* zrhsm_reserved_events;

const char* zrhsm_pe_signal_name(u32 signal);
void zrhsm_event_copy(ZrHsmEvent* destination, const ZrHsmEvent* source);
void zrhsm_event_clear(ZrHsmEvent* event);

class ZrHsmTrace {
  public:
    ZrHsmTrace() : m_index(-1), m_code(0), m_enabled(0), m_name(nullptr) {}
    void Init(const char* name, s32 index, u32 code);
    void LogState(const char* stateName, const ZrHsmEvent* e) const;
    const char* Name() const { return m_name; }
    bool Enabled() const { return m_enabled; }

  private:
    s16 m_index;  // -1 for a machine that exists once
    u32 m_code;
    u8 m_enabled;
    const char* m_name;  // begins with "me" or "pe"
};

class ZrHsm : public ZrUtlPatchBase {
  public:
    ZrHsm();
    ~ZrHsm() override;

    void SetInitial(ZrHsmState initial);
    void Init(const ZrHsmEvent* e);
    void Dispatch(const ZrHsmEvent* e);
    void TranDyn(ZrHsmState target);
    bool IsIn(ZrHsmState s);
    // The direct store of a Q_INIT_SIG answer or of the initial pseudo-state.
    void InitTran(ZrHsmState target) { m_state = target; }
    ZrHsmState GetState() const { return m_state; }

    static ZrHsmPseudoState Top(ZrHsm* me, const ZrHsmEvent* e);

    static bool CallStatePatch(ZrHsmState handler, ZrHsm* machine, const ZrHsmEvent* e,
                               ZrHsmPseudoState* result);
    static bool CallStatePatchAnySignal(ZrHsmState handler, ZrHsm* machine, const ZrHsmEvent* e,
                                        ZrHsmPseudoState* result);

    ZrHsmTrace m_trace;

  protected:
    ZrHsmState m_state;
    ZrHsmState m_source;

  private:
    ZrHsmPseudoState Call(ZrHsmState s, const ZrHsmEvent* e);
    ZrHsmPseudoState Trigger(ZrHsmState s, u8 reservedSignal);
    ZrHsmState Super(ZrHsmState s);
    void EnterPathTo(ZrHsmState from);
    void NestedInit();
};

// State-patch table: entries sorted by handler address, each with a list of
// {signal, patch function} pairs ended by a null function. Empty in this system.
typedef ZrHsmPseudoState (*ZrHsmPatchFn)(ZrHsm* machine, const ZrHsmEvent* e, u8* handled);
struct ZrHsmPatchPair {
    u8 signal;
    ZrHsmPatchFn fn;
};
struct ZrHsmStatePatch {
    ZrHsmState handler;
    const ZrHsmPatchPair* pairs;
};
extern const ZrHsmStatePatch* zrhsm_state_patch_table;
extern u32 zrhsm_state_patch_count;
u32 zrhsm_get_state_patch_table(const ZrHsmStatePatch** table);

class ZrHsmQueue {
  public:
    u32 Init(ZrHsmEvent* storage, u32 n);
    u32 PostFifo(u8 signal, u8 parameter);
    u32 PostLifo(u8 signal, u8 parameter);
    ZrHsmEvent Get();
    u8 ReadyFlags() const { return m_readyFlags; }
    u16 Count() const { return m_count; }
    u16 HighWater() const { return m_highWater; }

  private:
    ZrHsmEvent m_front;
    ZrHsmEvent* m_ringStart;
    ZrHsmEvent* m_ringEnd;
    ZrHsmEvent* m_write;
    ZrHsmEvent* m_read;
    u16 m_capacity;
    u16 m_count;
    u16 m_highWater;
    u8 m_readyBit;
    u8 m_readyFlags;
};

class ZrHsmTimer;

class ZrHsmActive : public ZrHsm {
  public:
    ZrHsmActive(const char* name, u32 code);
    ZrHsmActive(const char* name, s32 index, u32 code);
    ~ZrHsmActive() override;

    void Start(u8 priority, ZrHsmEvent* storage, u32 n, const ZrHsmEvent* e);
    void TickTimers();
    u32 GetNextTimeoutMs();
    u8 Priority() const { return m_priority; }

    ZrHsmQueue m_queue;

  private:
    friend class ZrHsmTimer;
    u8 m_priority;
    ZrHsmTimer* m_timers;
};

class ZrHsmTimer {
  public:
    ZrHsmTimer();
    void FireIn(ZrHsmActive* owner, u8 signal, u8 parameter, u32 delayMs);
    void FireEvery(ZrHsmActive* owner, u8 signal, u8 parameter, u32 periodMs);
    void Disarm();
    u8 Mode() const { return m_mode; }
    u32 StartMs() const { return m_start; }

  private:
    friend class ZrHsmActive;
    void Arm(ZrHsmActive* owner, u8 signal, u8 parameter, u32 period, u8 mode);
    ZrHsmTimer* m_prev;
    ZrHsmTimer* m_next;
    u32 m_period;
    u32 m_start;
    u8 m_mode;  // 0 idle, 1 one-shot, 2 periodic
    u8 m_signal;
    u8 m_parameter;
    ZrHsmActive* m_owner;
};

enum { ZRHSM_PRIORITIES = 61, ZRHSM_NO_TIMEOUT_MS = 100000000 };

class ZrHsmEventPump {
  public:
    ZrHsmEventPump();
    void Add(ZrHsmActive* object);
    void Remove(ZrHsmActive* object);
    s16 FindReady() const;
    u32 Run();

  private:
    ZrHsmActive* m_slots[ZRHSM_PRIORITIES];
};
