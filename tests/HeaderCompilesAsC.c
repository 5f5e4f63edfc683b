#include <stddef.h>

#include "TarvoEngine.h"

/* Hosts in C and C++ must see the same record. */
_Static_assert(sizeof(TarvoProcessorInfo) == 24, "TarvoProcessorInfo is 24 bytes");
_Static_assert(ParameterId_BusGain == 256 && ParameterId_BusShaping == 512, "bus parameter bases");

/* Touches the declarations so a C compiler has to accept them. */
int tarvoHeaderCompilesAsC(void) {
    char name[16];
    tarvoGetVectorArithmeticWrapperName(name, (int)sizeof name);
    void (*getInfo)(void*, TarvoProcessorInfo*) = tarvoGetProcessorInfo;
    return name[0] + (getInfo != NULL);
}
