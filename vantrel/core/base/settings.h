/*
 * The one settings record of the library and its defaults. The application
 * edits it through _vtl_Settings before creating the instance; the live
 * fields are read again at each use.
 */
#ifndef VANTREL_CORE_BASE_SETTINGS_H
#define VANTREL_CORE_BASE_SETTINGS_H

#include "vantrel/core/vantrel.h"

extern vtlSettings g_Settings;

/* Writes every default once; later calls leave the application's changes alone. */
void vtlSettings_ApplyDefaults();

#endif
