/*
 * Placeholder until the viewer-connection subsystem lands: the file helpers
 * work, the instance runs without a log.
 */
#include "vantrel/core/log_file.h"

#include "vantrel/core/error.h"

void Vantrel_OpenLogFile(Vantrel* instance) { (void)instance; }

struct tm* TimeDateNow()
{
    time_t now = time(nullptr);
    return gmtime(&now);
}

VTL_API vtlBool vtlWriteFile(FILE* file, const void* data, uint32_t size)
{
    VTL_ASSERT(file != nullptr);
    return fwrite(data, size, 1, file) == 1 ? VTL_TRUE : VTL_FALSE;
}

VTL_API void vtlCloseFile(FILE* file)
{
    if (file != nullptr)
        fclose(file);
}
