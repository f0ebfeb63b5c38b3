/* A user's program built against an installed math library (turns, scalar path). */
#include <bkv/bkv.h>

int main(void) { return BKV_ToRad(0.5f) > 3.14159f && BKV_ToRad(0.5f) < 3.14160f && BKV_SqrtF(4.0f) == 2.0f ? 0 : 1; }
