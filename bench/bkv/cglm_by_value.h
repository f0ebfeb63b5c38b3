/*
 * The by-value cglm functions of cglm_by_value.c, one per benchmark case,
 * with the signatures of the bkv functions they stand beside.
 */
#ifndef BKV_BENCH_CGLM_BY_VALUE_H
#define BKV_BENCH_CGLM_BY_VALUE_H

#include "bkv/bkv.h"

#ifdef __cplusplus
extern "C" {
#endif
BKV_Mat4 CglmByValue_MulM4(BKV_Mat4 a, BKV_Mat4 b);
BKV_Vec4 CglmByValue_MulM4V4(BKV_Mat4 a, BKV_Vec4 v);
BKV_Mat4 CglmByValue_InvGeneralM4(BKV_Mat4 a);
BKV_Quat CglmByValue_MulQ(BKV_Quat p, BKV_Quat q);
BKV_Mat4 CglmByValue_QToM4(BKV_Quat q);
BKV_Quat CglmByValue_SLerp(BKV_Quat p, float t, BKV_Quat q);
BKV_Vec3 CglmByValue_NormV3(BKV_Vec3 v);
BKV_Vec4 CglmByValue_NormV4(BKV_Vec4 v);
BKV_Mat4 CglmByValue_LookAt(BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up);
BKV_Mat4 CglmByValue_Perspective(float fov, float aspect, float near, float far);
BKV_Mat4 CglmByValue_Rotate(float angle, BKV_Vec3 axis);
#ifdef __cplusplus
}
#endif

#endif
