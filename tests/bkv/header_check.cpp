// bkv.h compiles as strict C++ with every warning, in both configurations (link_check.cmake).
#include "bkv/bkv.h"

int main()
{
    BKV_Vec4 v = BKV_V4(1, 2, 3, 4);
    return v.x == 1 && sizeof(BKV_Mat4) == 64 ? 0 : 1;
}
