// The player's interface identifiers, defined once for the module: the
// system's uuid library has none of them.
#include <initguid.h>

#include <effects.h>
#include <wmp.h>
