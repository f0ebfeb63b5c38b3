/*
 * The settings record and its defaults. No lock: the application writes the
 * record from one thread before creating the instance, and the first call of
 * _vtl_Settings, _vtl_CreateGlobalInstance or _vtl_SetGlobalInstance must not
 * race with another of them.
 */
#include "vantrel/core/base/settings.h"

#include "vantrel/core/base/memory.h"

vtlSettings g_Settings;
static uint8_t g_SettingsDefaultsApplied = 0;

void vtlSettings_ApplyDefaults()
{
    if (g_SettingsDefaultsApplied)
        return;
    g_Settings = vtlSettings{};
    g_Settings.port = 17815;
    g_Settings.reuse_address = VTL_FALSE;
    g_Settings.localhost_only = VTL_FALSE;
    g_Settings.enable_thread_sampler = VTL_TRUE;
    g_Settings.update_sleep_ms = 4;
    g_Settings.message_queue_size = 1024 * 1024;
    g_Settings.max_messages_per_update = 1000;
    g_Settings.alloc_fn = CRTMalloc;
    g_Settings.realloc_fn = CRTRealloc;
    g_Settings.free_fn = CRTFree;
    g_SettingsDefaultsApplied = 1;
}

VTL_API vtlSettings* _vtl_Settings(void)
{
    vtlSettings_ApplyDefaults();
    return &g_Settings;
}
