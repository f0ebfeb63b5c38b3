/* A user's program linked statically against an installed math library
 * (radians, vector path): the functions that take a BKV_Vec4 or BKV_Mat4 are
 * those whose references name the path's version node. */
#include <bkv/bkv.h>

int main(void)
{
    BKV_Vec4 v = BKV_MulM4V4(BKV_M4D(2.0f), BKV_V4(1.0f, 2.0f, 3.0f, 4.0f));
    return v.x == 2.0f && v.w == 8.0f && BKV_SqrtF(9.0f) == 3.0f ? 0 : 1;
}
