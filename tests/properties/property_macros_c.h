/* Entry points of the C sources of the macro tests. */
#ifndef TESTS_PROPERTIES_PROPERTY_MACROS_C_H
#define TESTS_PROPERTIES_PROPERTY_MACROS_C_H

#include "vantrel/core/vantrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The group of the C properties and its flag, unchanged until the first update. */
vtlProperty* MacrosC_Group(void);
vtlProperty* MacrosC_Bool(void);
/* Sets or adds to every C property once. */
void MacrosC_Update(void);
/* Uses every macro with VTL_ENABLED 0; returns how often an argument was evaluated. */
int MacrosCDisabled_Run(void);

#ifdef __cplusplus
}
#endif

#endif
