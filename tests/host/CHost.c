/* A player written in C, as a host of another language meets the module:
 * every object it hands over is a struct whose first member points at a
 * table of plain function pointers (the COM layout), with no C++ behind it. */
#include "tests/host/CHost.h"

#include <stddef.h>
#include <string.h>

/* Drives an effects object through hand-written COM tables in plain C and records the results and
   leftover reference counts in a CHostReport. CHostRun gets a class factory, creates the object
   once standalone and once aggregated in an outer object, and passes each through DriveOneFrame.
   During SetCore the module can query the core for its connection point container, find the event
   point there and advise a sink, which the host then calls directly. One core on the stack serves
   both passes, so its counters add up over both, and a sink left connected by the first pass would
   make the second Advise fail. */
typedef int32_t HR;

typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} CGuid;

static const CGuid iidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const CGuid iidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const CGuid iidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const CGuid iidContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
static const CGuid iidPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
static const CGuid iidEffects2 = {0x695386EC, 0xAA3C, 0x4618, {0xA5, 0xE1, 0xDD, 0x9A, 0x8B, 0x98, 0x76, 0x32}};
static const CGuid iidEvents = {0x19A6627B, 0xDA9E, 0x47C1, {0xBB, 0x23, 0x00, 0xB5, 0xE6, 0x68, 0x23, 0x6A}};
static const CGuid iidCore = {0xD84CCA99, 0xCCE2, 0x11D2, {0x9E, 0xCC, 0x00, 0x00, 0xF8, 0x08, 0x59, 0x81}};

#define S_OK_ 0
/* The cast makes these codes negative in a 32-bit signed integer, which the hr < 0 tests rely on;
   without it 0x80004002 would be a positive unsigned constant. */
#define E_NOINTERFACE_ ((HR)0x80004002)
#define E_NOTIMPL_ ((HR)0x80004001)
#define E_POINTER_ ((HR)0x80004003)
#define CONNECT_E_NOCONNECTION_ ((HR)0x80040200)
#define CONNECT_E_ADVISELIMIT_ ((HR)0x80040201)

/* Comparing raw bytes works because CGuid has no padding: 4 + 2 + 2 + 8 bytes make 16. */
static int SameGuid(const CGuid* a, const CGuid* b) { return memcmp(a, b, sizeof *a) == 0; }

/* ---- what the module hands us: IUnknown, IClassFactory, IWMPEffects2, IWMPEvents ---- */

typedef struct Unknown {
    const struct UnknownVtbl* vtbl;
} Unknown;
/* Calls go by slot position, not by name, so the order of the members in each of these tables is
   the binary contract. The first three slots are the same in every table, which lets any interface
   pointer serve as an Unknown. */
struct UnknownVtbl {
    HR (*QueryInterface)(Unknown* self, const CGuid* iid, void** out);
    uint32_t (*AddRef)(Unknown* self);
    uint32_t (*Release)(Unknown* self);
};

typedef struct ClassFactory {
    const struct ClassFactoryVtbl* vtbl;
} ClassFactory;
struct ClassFactoryVtbl {
    HR (*QueryInterface)(ClassFactory* self, const CGuid* iid, void** out);
    uint32_t (*AddRef)(ClassFactory* self);
    uint32_t (*Release)(ClassFactory* self);
    HR (*CreateInstance)(ClassFactory* self, Unknown* outer, const CGuid* iid, void** out);
    HR (*LockServer)(ClassFactory* self, int32_t lock);
};

/* Shared with the module by layout alone. The two arrays take 2 * 1024 bytes each, so state sits
   at offset 4096; where int64_t is aligned to 8, four bytes of padding follow and timeStamp starts
   at 4104. */
typedef struct {
    unsigned char frequency[2][1024];
    unsigned char waveform[2][1024];
    int32_t state;
    int64_t timeStamp;
} Levels;

typedef struct Effects2 {
    const struct Effects2Vtbl* vtbl;
} Effects2;
/* The host calls just SetCore, Create, RenderWindowed, Destroy and Release here, but the other
   slots must stay: dropping one would shift the ones after it and call the wrong function. */
struct Effects2Vtbl {
    HR (*QueryInterface)(Effects2* self, const CGuid* iid, void** out);
    uint32_t (*AddRef)(Effects2* self);
    uint32_t (*Release)(Effects2* self);
    HR (*Render)(Effects2* self, Levels* levels, void* hdc, void* rect);
    HR (*MediaInfo)(Effects2* self, int32_t channels, int32_t sampleRate, uint16_t* title);
    HR (*GetCapabilities)(Effects2* self, uint32_t* capabilities);
    HR (*GetTitle)(Effects2* self, uint16_t** title);
    HR (*GetPresetTitle)(Effects2* self, int32_t preset, uint16_t** title);
    HR (*GetPresetCount)(Effects2* self, int32_t* count);
    HR (*SetCurrentPreset)(Effects2* self, int32_t preset);
    HR (*GetCurrentPreset)(Effects2* self, int32_t* preset);
    HR (*DisplayPropertyPage)(Effects2* self, void* owner);
    HR (*GoFullscreen)(Effects2* self, int32_t fullscreen);
    HR (*RenderFullScreen)(Effects2* self, Levels* levels);
    HR (*SetCore)(Effects2* self, void* core);
    HR (*Create)(Effects2* self, void* parent);
    HR (*Destroy)(Effects2* self);
    HR (*NotifyNewMedia)(Effects2* self, void* media);
    HR (*OnWindowMessage)(Effects2* self, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result);
    HR (*RenderWindowed)(Effects2* self, Levels* levels, int32_t required);
};

/* The first notifications of IWMPEvents; the sink has 45 of them. */
typedef struct Events {
    const struct EventsVtbl* vtbl;
} Events;
/* A shortened table is enough for calling, since slots are counted from the start. It must not be
   copied or used to implement a sink, because the slots after PlayStateChange are not declared. */
struct EventsVtbl {
    HR (*QueryInterface)(Events* self, const CGuid* iid, void** out);
    uint32_t (*AddRef)(Events* self);
    uint32_t (*Release)(Events* self);
    void (*OpenStateChange)(Events* self, int32_t state);
    void (*PlayStateChange)(Events* self, int32_t state);
};

/* ---- the player core: IWMPCore (an IDispatch) and its connection point container ---- */

typedef struct Core Core;

typedef struct Point {
    const struct PointVtbl* vtbl;
    Core* owner;
    /* Separate from the core's count, so a leaked point and a leaked core show up apart in the
       report. */
    int refs;
    /* Holds one reference, taken by QueryInterface in PointAdvise and given back in PointUnadvise;
       null means not connected. */
    Events* sink;
    int advises;
    int unadvises;
    uint32_t lastUnadviseCookie;
} Point;
struct PointVtbl {
    HR (*QueryInterface)(Point* self, const CGuid* iid, void** out);
    uint32_t (*AddRef)(Point* self);
    uint32_t (*Release)(Point* self);
    HR (*GetConnectionInterface)(Point* self, CGuid* iid);
    HR (*GetConnectionPointContainer)(Point* self, void** out);
    HR (*Advise)(Point* self, Unknown* sink, uint32_t* cookie);
    HR (*Unadvise)(Point* self, uint32_t cookie);
    HR (*EnumConnections)(Point* self, void** out);
};

typedef struct CoreDispatch {
    const struct CoreDispatchVtbl* vtbl;
} CoreDispatch;
struct CoreDispatchVtbl {
    HR (*QueryInterface)(CoreDispatch* self, const CGuid* iid, void** out);
    uint32_t (*AddRef)(CoreDispatch* self);
    uint32_t (*Release)(CoreDispatch* self);
    HR (*GetTypeInfoCount)(CoreDispatch* self, uint32_t* count);
    HR (*GetTypeInfo)(CoreDispatch* self, uint32_t index, uint32_t lcid, void** info);
    /* iid, names, count, lcid, ids */
    HR (*GetIDsOfNames)(CoreDispatch* self, const CGuid*, uint16_t**, uint32_t, uint32_t, int32_t*);
    /* member, iid, lcid, flags, params, result, exception, argError */
    HR (*Invoke)(CoreDispatch* self, int32_t, const CGuid*, uint32_t, uint16_t, void*, void*, void*, uint32_t*);
};

typedef struct Container {
    const struct ContainerVtbl* vtbl;
} Container;
struct ContainerVtbl {
    HR (*QueryInterface)(Container* self, const CGuid* iid, void** out);
    uint32_t (*AddRef)(Container* self);
    uint32_t (*Release)(Container* self);
    HR (*EnumConnectionPoints)(Container* self, void** out);
    HR (*FindConnectionPoint)(Container* self, const CGuid* iid, Point** out);
};

struct Core {
    /* Must stay the first member: the Dispatch functions cast their CoreDispatch pointer straight
       to Core. */
    CoreDispatch dispatch; /* IUnknown, IDispatch, IWMPCore */
    Container container;
    int refs;
    Point point;
};

/* The container is not at the start of Core, so a plain cast would be wrong here; the member's
   offset is subtracted to get back to the enclosing object. */
static Core* CoreOfContainer(Container* c) { return (Core*)((char*)c - offsetof(Core, container)); }

static HR CoreQueryInterface(Core* core, const CGuid* iid, void** out)
{
    if (!out) return E_POINTER_;
    *out = NULL;
    /* These three ids all yield the same pointer, which keeps the core's COM identity the same
       whichever interface the question comes through. */
    if (SameGuid(iid, &iidUnknown) || SameGuid(iid, &iidDispatch) || SameGuid(iid, &iidCore))
        *out = &core->dispatch;
    else if (SameGuid(iid, &iidContainer))
        *out = &core->container;
    else
        return E_NOINTERFACE_;
    /* Reached on success only, so a refused id leaves a null result and an unchanged count. */
    ++core->refs;
    return S_OK_;
}

/* The core lives on the host's stack: the count only tells who still holds it. */
static HR DispatchQueryInterface(CoreDispatch* self, const CGuid* iid, void** out)
{
    return CoreQueryInterface((Core*)self, iid, out);
}
static uint32_t DispatchAddRef(CoreDispatch* self) { return (uint32_t)++((Core*)self)->refs; }
static uint32_t DispatchRelease(CoreDispatch* self) { return (uint32_t)--((Core*)self)->refs; }
static HR DispatchGetTypeInfoCount(CoreDispatch* self, uint32_t* count)
{
    (void)self;
    if (count) *count = 0;
    return S_OK_;
}
static HR DispatchGetTypeInfo(CoreDispatch* self, uint32_t index, uint32_t lcid, void** info)
{
    (void)self, (void)index, (void)lcid, (void)info;
    return E_NOTIMPL_;
}
static HR DispatchGetIDsOfNames(CoreDispatch* self, const CGuid* iid, uint16_t** names, uint32_t count, uint32_t lcid,
                                int32_t* ids)
{
    (void)self, (void)iid, (void)names, (void)count, (void)lcid, (void)ids;
    return E_NOTIMPL_;
}
static HR DispatchInvoke(CoreDispatch* self, int32_t member, const CGuid* iid, uint32_t lcid, uint16_t flags,
                         void* params, void* result, void* exception, uint32_t* argError)
{
    (void)self, (void)member, (void)iid, (void)lcid, (void)flags, (void)params, (void)result, (void)exception;
    (void)argError;
    return E_NOTIMPL_;
}
/* The initialisers are positional and must follow the member order of CoreDispatchVtbl. */
static const struct CoreDispatchVtbl coreDispatchVtbl = {
    DispatchQueryInterface, DispatchAddRef,        DispatchRelease, DispatchGetTypeInfoCount,
    DispatchGetTypeInfo,    DispatchGetIDsOfNames, DispatchInvoke,
};

static HR ContainerQueryInterface(Container* self, const CGuid* iid, void** out)
{
    return CoreQueryInterface(CoreOfContainer(self), iid, out);
}
/* Counts on the whole core, so references taken through either interface end up in one total. */
static uint32_t ContainerAddRef(Container* self) { return (uint32_t)++CoreOfContainer(self)->refs; }
static uint32_t ContainerRelease(Container* self) { return (uint32_t)--CoreOfContainer(self)->refs; }
static HR ContainerEnumConnectionPoints(Container* self, void** out)
{
    (void)self, (void)out;
    return E_NOTIMPL_;
}
static HR ContainerFindConnectionPoint(Container* self, const CGuid* iid, Point** out)
{
    if (!out) return E_POINTER_;
    *out = NULL;
    /* The event interface is the sole one with a connection point; the caller gets a counted
       reference to it and has to release it. */
    if (!SameGuid(iid, &iidEvents)) return CONNECT_E_NOCONNECTION_;
    Point* point = &CoreOfContainer(self)->point;
    ++point->refs;
    *out = point;
    return S_OK_;
}
static const struct ContainerVtbl containerVtbl = {
    ContainerQueryInterface,      ContainerAddRef, ContainerRelease, ContainerEnumConnectionPoints,
    ContainerFindConnectionPoint,
};

static HR PointQueryInterface(Point* self, const CGuid* iid, void** out)
{
    if (!out) return E_POINTER_;
    *out = NULL;
    if (!SameGuid(iid, &iidUnknown) && !SameGuid(iid, &iidPoint)) return E_NOINTERFACE_;
    *out = self;
    ++self->refs;
    return S_OK_;
}
static uint32_t PointAddRef(Point* self) { return (uint32_t)++self->refs; }
static uint32_t PointRelease(Point* self) { return (uint32_t)--self->refs; }
static HR PointGetConnectionInterface(Point* self, CGuid* iid)
{
    (void)self;
    *iid = iidEvents;
    return S_OK_;
}
static HR PointGetConnectionPointContainer(Point* self, void** out)
{
    *out = &self->owner->container;
    /* The returned container is a reference on the core, not on the point. */
    ++self->owner->refs;
    return S_OK_;
}
/* One sink at a time, kept as IWMPEvents, as a player's point does. */
static HR PointAdvise(Point* self, Unknown* sink, uint32_t* cookie)
{
    /* Counted before any check, so refused attempts show in the report too. */
    ++self->advises;
    if (self->sink) return CONNECT_E_ADVISELIMIT_;
    void* events = NULL;
    /* The reference this call returns is the one the point keeps, so no further AddRef is needed.
       On failure nothing is stored and the point stays free. */
    HR hr = sink->vtbl->QueryInterface(sink, &iidEvents, &events);
    if (hr < 0) return hr;
    self->sink = (Events*)events;
    *cookie = 7;
    return S_OK_;
}
static HR PointUnadvise(Point* self, uint32_t cookie)
{
    /* Count and cookie are recorded even when the call is refused, so the report can show a wrong
       or repeated Unadvise. */
    ++self->unadvises;
    self->lastUnadviseCookie = cookie;
    /* PointAdvise hands out no cookie but 7. A second Unadvise with 7 also fails, because the
       first one cleared the sink. */
    if (cookie != 7 || !self->sink) return CONNECT_E_NOCONNECTION_;
    Events* sink = self->sink;
    /* Cleared before Release, so a call back into the point from there already finds it
       disconnected. */
    self->sink = NULL;
    sink->vtbl->Release(sink);
    return S_OK_;
}
static HR PointEnumConnections(Point* self, void** out)
{
    (void)self, (void)out;
    return E_NOTIMPL_;
}
static const struct PointVtbl pointVtbl = {
    PointQueryInterface,
    PointAddRef,
    PointRelease,
    PointGetConnectionInterface,
    PointGetConnectionPointContainer,
    PointAdvise,
    PointUnadvise,
    PointEnumConnections,
};

static void CoreInit(Core* core)
{
    memset(core, 0, sizeof *core);
    core->dispatch.vtbl = &coreDispatchVtbl;
    core->container.vtbl = &containerVtbl;
    /* The host's own reference, as for the point below; CHostRun subtracts it again at the end. */
    core->refs = 1;
    core->point.vtbl = &pointVtbl;
    core->point.owner = core;
    core->point.refs = 1;
}

/* ---- an outer object that aggregates the effects object ---- */

typedef struct Outer {
    /* First member, so that the Unknown pointer given to the factory can be cast back to Outer. */
    Unknown unknown;
    int refs;
    Unknown* inner;
} Outer;

static HR OuterQueryInterface(Unknown* self, const CGuid* iid, void** out)
{
    Outer* outer = (Outer*)self;
    if (!out) return E_POINTER_;
    /* The outer object answers for IUnknown itself, as COM aggregation requires: the pair must
       show a single identity. */
    if (SameGuid(iid, &iidUnknown)) {
        *out = self;
        ++outer->refs;
        return S_OK_;
    }
    /* Inner stays null until CreateInstance has stored it, so a query made while the inner object
       is being built ends here. */
    if (!outer->inner) {
        *out = NULL;
        return E_NOINTERFACE_;
    }
    return outer->inner->vtbl->QueryInterface(outer->inner, iid, out);
}
static uint32_t OuterAddRef(Unknown* self) { return (uint32_t)++((Outer*)self)->refs; }
static uint32_t OuterRelease(Unknown* self) { return (uint32_t)--((Outer*)self)->refs; }
static const struct UnknownVtbl outerVtbl = {OuterQueryInterface, OuterAddRef, OuterRelease};

/* ---- the host ---- */

static void SilentLevels(Levels* levels)
{
    memset(levels, 0, sizeof *levels);
    /* Waveform bytes are unsigned with their midpoint at 128, so silence is 128 and not 0; the
       zeroed frequency bytes already mean no energy. */
    memset(levels->waveform, 128, sizeof levels->waveform);
    levels->state = 2; /* playing */
}

/* Hooks the core, draws a frame into window, tells the sink of a state
 * change, unhooks. */
static void DriveOneFrame(Effects2* effects, Core* core, void* window, struct CHostReport* report)
{
    report->setCoreResult = effects->vtbl->SetCore(effects, &core->dispatch);
    /* SetCore may fail or return without advising a sink; then no event is sent and
       eventsDelivered stays as it was. */
    if (core->point.sink) {
        core->point.sink->vtbl->PlayStateChange(core->point.sink, 3);
        ++report->eventsDelivered;
    }
    effects->vtbl->Create(effects, window);
    Levels levels;
    SilentLevels(&levels);
    report->renderResult = effects->vtbl->RenderWindowed(effects, &levels, 1);
    /* Passing null tells the object to let go of the core. It comes before Destroy, and its effect
       is read later from the point's unadvise count and sink. */
    report->unhookResult = effects->vtbl->SetCore(effects, NULL);
    effects->vtbl->Destroy(effects);
}

void CHostRun(CHostGetClassObject getClassObject, const void* clsid, void* window, struct CHostReport* report)
{
    /* Zeroed first, so after the early return below every field but createResult reads 0. */
    memset(report, 0, sizeof *report);
    Core core;
    CoreInit(&core);

    ClassFactory* factory = NULL;
    report->createResult = getClassObject(clsid, &iidClassFactory, (void**)&factory);
    if (report->createResult < 0) return;
    Effects2* effects = NULL;
    /* Overwrites the factory's result, so createResult tells of the last step reached. The null
       outer asks for a standalone object. */
    report->createResult = factory->vtbl->CreateInstance(factory, NULL, &iidEffects2, (void**)&effects);
    if (report->createResult >= 0) {
        DriveOneFrame(effects, &core, window, report);
        /* Keeps the count Release returns: 0 means nobody else still holds the object. */
        report->lastRelease = effects->vtbl->Release(effects);
    }

    /* Aggregated: the inner tables count on the outer object. */
    Outer outer = {{&outerVtbl}, 1, NULL};
    /* An aggregated object has to be requested as IUnknown. The pointer returned is the inner
       object's own one, whose count is separate from the outer's. */
    report->aggregateResult = factory->vtbl->CreateInstance(factory, &outer.unknown, &iidUnknown, (void**)&outer.inner);
    if (report->aggregateResult >= 0) {
        Effects2* inner = NULL;
        report->aggregateResult = outer.inner->vtbl->QueryInterface(outer.inner, &iidEffects2, (void**)&inner);
        if (report->aggregateResult >= 0) {
            /* A report of its own keeps the standalone results from being overwritten; just
               failures and the event count are carried over. With one event delivered in each
               pass, eventsDelivered ends at 2. */
            struct CHostReport second;
            memset(&second, 0, sizeof second);
            DriveOneFrame(inner, &core, window, &second);
            if (second.setCoreResult < 0) report->aggregateResult = second.setCoreResult;
            if (second.renderResult < 0) report->aggregateResult = second.renderResult;
            report->eventsDelivered += second.eventsDelivered;
            /* Gives back the reference from the query above, which an aggregated object counts on
               the outer: refs goes from 1 to 2 and back to 1. The inner object itself goes with
               the Release below. */
            inner->vtbl->Release(inner);
        }
        report->aggregateLastRelease = outer.inner->vtbl->Release(outer.inner);
    }
    /* Less the host's own reference, so 0 means balanced, a positive number a leak and a negative
       one a release too many. */
    report->outerReferencesLeft = outer.refs - 1;
    factory->vtbl->Release(factory);

    /* Totals of both passes: one connection made and closed in each gives 2 advises and 2
       unadvises. */
    report->advises = core.point.advises;
    report->unadvises = core.point.unadvises;
    report->lastUnadviseCookie = core.point.lastUnadviseCookie;
    report->coreReferencesLeft = core.refs - 1;
    report->pointReferencesLeft = core.point.refs - 1;
    report->sinkHeld = core.point.sink != NULL;
}
