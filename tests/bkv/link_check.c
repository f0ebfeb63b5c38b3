/*
 * A caller that takes the address of every function of bkv.h, compiled for
 * the path BKV_SIMD selects. link_check.cmake links it against a library of
 * each path: the matching one must link, the other must fail on exactly the
 * functions whose operands or result include BKV_Vec4, BKV_Quat or BKV_Mat4.
 * Also checks that the header compiles as strict C11.
 */
#include "bkv/bkv.h"
#include "bkv_function_list.h"

typedef void (*AnyFunction)(void);

#define BKV_ADDRESS(name, flags) (AnyFunction) name,
static AnyFunction const functions[] = {BKV_FOR_EACH_FUNCTION(BKV_ADDRESS)};

int main(void)
{
    volatile int count = (int)(sizeof functions / sizeof functions[0]);
    return count == 132 && functions[count - 1] != 0 ? 0 : 1;
}
