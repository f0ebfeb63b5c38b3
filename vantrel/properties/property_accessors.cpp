/*
 * The property inspection interface: a caller-owned two-pointer iterator
 * over a property's children and read accessors. Takes no lock and keeps no
 * state; safe while the caller holds the tree's mutex, as the snapshot
 * handler does.
 */
#include "vantrel/core/vantrel.h"
#include "vantrel/properties/property_registry.h"

VTL_API void _vtl_PropertyIterateChildren(vtlPropertyIterator* iterator, vtlProperty* property)
{
    iterator->property = nullptr;
    iterator->initial = property != nullptr ? property->first_child : nullptr;
}

VTL_API vtlBool _vtl_PropertyIterateNext(vtlPropertyIterator* iterator)
{
    if (iterator->initial != nullptr) {
        iterator->property = iterator->initial;
        iterator->initial = nullptr;
        return VTL_TRUE;
    }
    if (iterator->property == nullptr)
        return VTL_FALSE;
    iterator->property = iterator->property->next_sibling;
    return iterator->property != nullptr ? VTL_TRUE : VTL_FALSE;
}

VTL_API const char* _vtl_PropertyGetName(vtlProperty* property) { return property->name; }

VTL_API const char* _vtl_PropertyGetDescription(vtlProperty* property) { return property->description; }

VTL_API uint32_t _vtl_PropertyGetNameHash(vtlProperty* property) { return property->name_hash; }

VTL_API uint32_t _vtl_PropertyGetType(vtlProperty* property) { return property->type; }

VTL_API vtlPropertyValue _vtl_PropertyGetValue(vtlProperty* property)
{
    vtlPropertyValue value;
    value.U64 = vtlProperty_LoadValue(property);
    return value;
}
