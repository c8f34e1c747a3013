// Threads that draw a frame's bands beside the caller's thread. The effects
// object owns them; the stage only hands them work.
#pragma once

#include <windows.h>

struct BandWorkers {
    // How many bands may run at once, the caller's thread included; the
    // threads start on the first call. 1: the caller's thread alone.
    virtual LONG Start() = 0;
    // How many Start would give, without starting them.
    virtual LONG Limit() { return Start(); }
    // Starts threads until `threads` may run (or all there may be), and
    // returns how many may run now: a pool that has drawn only light frames
    // keeps no threads waiting that none of them needed.
    virtual LONG StartUpTo(LONG threads)
    {
        (void)threads;
        return Start();
    }
    // Calls work(context, i) once for every i in [0, count), on the caller's
    // thread and the workers, and returns when every call has returned.
    virtual void Run(void (*work)(void* context, LONG index), void* context, LONG count) = 0;
    // The same on at most `threads` threads, the caller's included: a frame
    // with little to draw is drawn on no more threads than its work pays
    // for (the pool's other threads only check in).
    virtual void RunOn(LONG threads, void (*work)(void* context, LONG index), void* context, LONG count)
    {
        (void)threads;
        Run(work, context, count);
    }
    // The same run begun on the workers alone, on at most `threads` threads
    // the caller's included: the call returns at once, the caller goes on
    // with its own work and then calls Finish, where it takes what is left
    // and returns when every call has returned. False: the pool cannot run
    // without the caller, and nothing was begun.
    virtual bool Begin(LONG threads, void (*work)(void* context, LONG index), void* context, LONG count)
    {
        (void)threads;
        (void)work;
        (void)context;
        (void)count;
        return false;
    }
    virtual void Finish() {}
    // Within a begun run, a call with nothing to do for now may wait: it
    // announces the wait (IdleBegin), looks once more at what it waits for,
    // and then waits (IdleWait) or takes the announcement back
    // (IdleCancel). Wake(index), called after what call `index` waits for
    // changed, ends the wait it announced before. The defaults never wait.
    virtual void IdleBegin(LONG index) { (void)index; }
    virtual void IdleCancel(LONG index) { (void)index; }
    virtual void IdleWait(LONG index) { (void)index; }
    virtual void Wake(LONG index) { (void)index; }
    // Around what one thread at a time may do during a run: drawing on the
    // player's device context.
    virtual void EnterOneAtATime() = 0;
    virtual void LeaveOneAtATime() = 0;

  protected:
    ~BandWorkers() = default;
};
