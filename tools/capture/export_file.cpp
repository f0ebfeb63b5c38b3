/*
 * The export sub-command's files (see export_file.h). Main thread.
 */
#include "tools/capture/export_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/capture/export_chrome.h"
#include "tools/capture/export_pprof.h"
#include "tools/capture/export_speedscope.h"
#include "tools/capture/recording_scan.h"

namespace {

/* Removes a half-written output; never a device or anything else that is not a plain file. */
void RemoveOutput(const char* path)
{
    struct stat status;
    if (stat(path, &status) == 0 && S_ISREG(status.st_mode))
        unlink(path);
}

bool SameFile(const char* a, const char* b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
        first.st_ino == second.st_ino;
}

} // namespace

bool ExportFormat_Parse(const char* name, ExportFormat* format)
{
    static const struct {
        const char* name;
        ExportFormat format;
    } kFormats[] = {{"chrome", EXPORT_CHROME}, {"speedscope", EXPORT_SPEEDSCOPE}, {"pprof", EXPORT_PPROF}};
    for (const auto& known : kFormats) {
        if (strcmp(name, known.name) == 0) {
            *format = known.format;
            return true;
        }
    }
    return false;
}

CaptureStatus Export_ToFile(const char* input_path, const char* output_path, ExportFormat format)
{
    FILE* in;
    RbinReader reader;
    CaptureStatus opened = Recording_Open(input_path, &in, &reader);
    if (opened != CAPTURE_OK)
        return opened;
    if (SameFile(input_path, output_path)) {
        Capture_Error("the output %s is the recording itself; name another file", output_path);
        fclose(in);
        return CAPTURE_USAGE;
    }
    FILE* out = fopen(output_path, "wb");
    if (!out) {
        Capture_Error("cannot write %s: %s", output_path, strerror(errno));
        fclose(in);
        return CAPTURE_UNWRITABLE_OUTPUT;
    }
    CaptureStatus status;
    ScanCounts counts;
    if (format == EXPORT_CHROME) {
        ChromeExportResult result = Export_ChromeStream(&reader, out);
        status = result.status;
        counts = result.counts;
    } else if (format == EXPORT_SPEEDSCOPE) {
        status = Export_SpeedscopeStream(input_path, &reader, out, &counts);
    } else {
        status = Export_PprofStream(&reader, out, &counts);
    }
    fclose(in);
    if (fclose(out) != 0)
        status = CAPTURE_UNWRITABLE_OUTPUT;
    if (status == CAPTURE_UNWRITABLE_OUTPUT) {
        // A file cut anywhere is of no use to any reader: leave none.
        Capture_Error("cannot write %s: %s; nothing was kept", output_path, strerror(errno ? errno : EIO));
        RemoveOutput(output_path);
    } else if (status == CAPTURE_MISSING_INPUT) {
        Capture_Error("cannot read %s: %s", input_path, strerror(errno ? errno : EIO));
        RemoveOutput(output_path);
    } else {
        Recording_ReportProblems(input_path, reader, counts);
    }
    return status;
}
