/* A player written in C: its core, connection point and outer object are
 * plain C structures with vtables of function pointers, as a C host builds
 * them. No C++ type information stands behind them, so the module must call
 * through them without asking for any. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module's DllGetClassObject. */
typedef int32_t (*CHostGetClassObject)(const void* clsid, const void* iid, void** out);

struct CHostReport {
    int32_t createResult;
    int32_t setCoreResult;
    int32_t renderResult;
    int32_t unhookResult;
    uint32_t lastRelease; /* what the effects object's last Release said */
    int advises;          /* seen by the core's connection point */
    int unadvises;
    uint32_t lastUnadviseCookie;
    int eventsDelivered;    /* notifications the sink took */
    int coreReferencesLeft; /* held by the module when the host is done */
    int pointReferencesLeft;
    int sinkHeld; /* the point still holds a sink */
    /* The same object made inside a C outer object (aggregation). */
    int32_t aggregateResult;
    uint32_t aggregateLastRelease;
    int outerReferencesLeft;
};

/* Creates an effects object through getClassObject, hands it the C core,
 * lets it draw one frame into window (an HWND), unhooks and drops it; then
 * the same with the object inside a C outer object. Fills report. */
void CHostRun(CHostGetClassObject getClassObject, const void* clsid, void* window, struct CHostReport* report);

#ifdef __cplusplus
}
#endif
