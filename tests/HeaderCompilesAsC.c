#include "TarvoEngine.h"

/* Touches the declarations so a C compiler has to accept them. */
int tarvoHeaderCompilesAsC(void) {
    char name[16];
    tarvoGetVectorArithmeticWrapperName(name, (int)sizeof name);
    return name[0];
}
