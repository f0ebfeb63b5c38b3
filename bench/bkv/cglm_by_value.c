/*
 * cglm behind the same kind of call as bkv's shared libraries: a shared
 * library whose functions take and return bkv's value types by value and
 * run cglm's inline code inside. It lets the benchmark compare the two
 * libraries' work behind identical calls. Benchmark use only.
 */
#include <cglm/cglm.h>

#include "cglm_by_value.h"

#define CGLM_BY_VALUE __attribute__((visibility("default")))

CGLM_BY_VALUE BKV_Mat4 CglmByValue_MulM4(BKV_Mat4 a, BKV_Mat4 b)
{
    BKV_Mat4 r;
    glm_mat4_mul((vec4*)a.columns, (vec4*)b.columns, (vec4*)r.columns);
    return r;
}
CGLM_BY_VALUE BKV_Vec4 CglmByValue_MulM4V4(BKV_Mat4 a, BKV_Vec4 v)
{
    BKV_Vec4 r;
    glm_mat4_mulv((vec4*)a.columns, (float*)&v, (float*)&r);
    return r;
}
CGLM_BY_VALUE BKV_Mat4 CglmByValue_InvGeneralM4(BKV_Mat4 a)
{
    BKV_Mat4 r;
    glm_mat4_inv((vec4*)a.columns, (vec4*)r.columns);
    return r;
}
CGLM_BY_VALUE BKV_Quat CglmByValue_MulQ(BKV_Quat p, BKV_Quat q)
{
    BKV_Quat r;
    glm_quat_mul((float*)&p, (float*)&q, (float*)&r);
    return r;
}
CGLM_BY_VALUE BKV_Mat4 CglmByValue_QToM4(BKV_Quat q)
{
    BKV_Mat4 r;
    glm_quat_mat4((float*)&q, (vec4*)r.columns);
    return r;
}
CGLM_BY_VALUE BKV_Quat CglmByValue_SLerp(BKV_Quat p, float t, BKV_Quat q)
{
    BKV_Quat r;
    glm_quat_slerp((float*)&p, (float*)&q, t, (float*)&r);
    return r;
}
CGLM_BY_VALUE BKV_Vec3 CglmByValue_NormV3(BKV_Vec3 v)
{
    BKV_Vec3 r;
    glm_vec3_normalize_to((float*)&v, (float*)&r);
    return r;
}
CGLM_BY_VALUE BKV_Vec4 CglmByValue_NormV4(BKV_Vec4 v)
{
    BKV_Vec4 r;
    glm_vec4_normalize_to((float*)&v, (float*)&r);
    return r;
}
CGLM_BY_VALUE BKV_Mat4 CglmByValue_LookAt(BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up)
{
    BKV_Mat4 r;
    glm_lookat((float*)&eye, (float*)&center, (float*)&up, (vec4*)r.columns);
    return r;
}
CGLM_BY_VALUE BKV_Mat4 CglmByValue_Perspective(float fov, float aspect, float near, float far)
{
    BKV_Mat4 r;
    glm_perspective(fov, aspect, near, far, (vec4*)r.columns);
    return r;
}
CGLM_BY_VALUE BKV_Mat4 CglmByValue_Rotate(float angle, BKV_Vec3 axis)
{
    BKV_Mat4 r;
    glm_rotate_make((vec4*)r.columns, angle, (float*)&axis);
    return r;
}
