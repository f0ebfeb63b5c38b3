/*
 * The property registry: application-owned vtlProperty records linked into
 * the instance's tree on first set, and the per-frame reset. All linking and
 * walking happens under the instance's property_mutex; only the registered
 * flag is read without it (acquire, pairing with the release that sets it
 * once the record is fully linked).
 */
#ifndef VANTREL_PROPERTIES_PROPERTY_REGISTRY_H
#define VANTREL_PROPERTIES_PROPERTY_REGISTRY_H

#include "vantrel/core/vantrel.h"

struct Vantrel;

/* Links property and its unregistered ancestors into the global instance's
   tree; lock is VTL_TRUE for the outermost call. */
void RegisterProperty(vtlProperty* property, vtlBool lock);
/* Unlinks every registered property from the instance's tree and clears its
   registered flag, so that it registers again with the next instance; a
   parent the library filled in (the root) goes back to null. Destroying
   thread, after the worker has ended. */
void PropertyRegistry_UnlinkAll(Vantrel* instance);
/* Resets the sibling list starting at first and everything below it; under property_mutex. */
void PropertyFrameReset(Vantrel* instance, vtlProperty* first);

/* The application writes value without a lock, so the library reads and
   writes it as one relaxed atomic 64-bit cell. */
inline uint64_t Property_LoadValue(const vtlProperty* property)
{
    return __atomic_load_n(&property->value.U64, __ATOMIC_RELAXED);
}
inline void Property_StoreValue(vtlProperty* property, uint64_t value)
{
    __atomic_store_n(&property->value.U64, value, __ATOMIC_RELAXED);
}

#endif
