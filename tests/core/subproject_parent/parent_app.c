/* The parent project's program, linked with the subproject's static libraries. */
#include <bkv/bkv.h>
#include <vantrel/core/vantrel.h>

int main(void)
{
    BKV_Vec4 v = BKV_V4(1.0f, 2.0f, 3.0f, 4.0f);
    return _vtl_MarkFrame() == VTL_ERROR_NO_INSTANCE && v.z == 3.0f ? 0 : 1;
}
