/* The public macros compiled as C. */
#include "every_macro.h"

int EveryMacro_C(int value);

int EveryMacro_C(int value)
{
    EveryMacro_Properties(value);
    return EveryMacro_Samples(value);
}
