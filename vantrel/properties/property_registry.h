/*
 * The property registry: application-owned vtlProperty records linked into
 * the instance's tree on first set, and the per-frame reset. All linking and
 * walking happens under the instance's property_mutex.
 */
#ifndef VANTREL_PROPERTIES_PROPERTY_REGISTRY_H
#define VANTREL_PROPERTIES_PROPERTY_REGISTRY_H

#include "vantrel/core/vantrel.h"

struct Vantrel;

/* Links property and its unregistered ancestors into the tree; lock is
   VTL_TRUE for the outermost call. */
void RegisterProperty(vtlProperty* property, vtlBool lock);
/* Resets the sibling list starting at first and everything below it. */
void PropertyFrameReset(Vantrel* instance, vtlProperty* first);

#endif
