/*
 * The application's property calls that reach the instance: they find it
 * through g_Vantrel and hand the properties feature its tree. Any
 * application thread; without an instance they do nothing.
 */
#include "vantrel/core/assembly/instance.h"
#include "vantrel/properties/property_registry.h"
#include "vantrel/properties/property_snapshot.h"

VTL_API void _vtl_PropertySetValue(vtlProperty* property)
{
    Vantrel* instance = g_Vantrel;
    if (instance != nullptr)
        RegisterProperty(&instance->properties, property, VTL_TRUE);
}

VTL_API void _vtl_PropertyAddValue(vtlProperty* property)
{
    Vantrel* instance = g_Vantrel;
    if (instance != nullptr)
        RegisterProperty(&instance->properties, property, VTL_TRUE);
}

VTL_API void _vtl_PropertyFrameResetAll(void)
{
    Vantrel* instance = g_Vantrel;
    if (instance != nullptr)
        PropertyTree_FrameResetAll(&instance->properties);
}

VTL_API vtlError _vtl_PropertySnapshotAll(void)
{
    Vantrel* instance = g_Vantrel;
    if (instance == nullptr)
        return VTL_ERROR_NO_INSTANCE;
    return PropertyTree_SnapshotAll(&instance->properties);
}
