/*
 * The exported stream helpers, vtlWriteFile and vtlCloseFile. A stream that
 * is the instance's own recording is written and let go through its writer
 * (LogFileState), so that a record written this way is kept whole like the
 * worker's and the reserved space is given back at close; any other stream
 * is plain stdio. Any thread may call them on its own streams; the
 * instance's recording is written by the worker alone.
 */
#include <stdio.h>

#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/error.h"
#include "vantrel/core/base/log_file.h"

/* The instance's writer when file is the stream it writes, else null. */
static LogFileState* InstanceWriterFor(FILE* file)
{
    Vantrel* instance = g_Vantrel;
    if (instance == nullptr || instance->log_state.file != file)
        return nullptr;
    return &instance->log_state;
}

VTL_API vtlBool vtlWriteFile(FILE* file, const void* data, uint32_t size)
{
    VTL_ASSERT(file != nullptr);
    LogFileState* state = InstanceWriterFor(file);
    if (state != nullptr)
        return LogFileState_WriteRecords(state, (const uint8_t*)data, size);
    return fwrite(data, size, 1, file) == 1 ? VTL_TRUE : VTL_FALSE;
}

VTL_API void vtlCloseFile(FILE* file)
{
    if (file == nullptr)
        return;
    LogFileState* state = InstanceWriterFor(file);
    if (state != nullptr)
        LogFileState_Finish(state);
    fclose(file);
}
