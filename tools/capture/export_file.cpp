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

namespace {

/* Removes a half-written output; never a device or anything else that is not a plain file. */
void RemoveOutput(const char* path)
{
    struct stat status;
    if (stat(path, &status) == 0 && S_ISREG(status.st_mode))
        unlink(path);
}

// Compares device and inode rather than the text of the paths, so `./a.rbin`, a hard link or a
// symbolic link to `a.rbin` all count as one file. When either stat fails, as it does for an
// output that does not exist yet, the answer is false.
bool SameFile(const char* a, const char* b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
        first.st_ino == second.st_ino;
}

} // namespace

Exporter Exporter_Find(const char* name)
{
    static const struct {
        const char* name;
        Exporter exporter;
    } kFormats[] = {
        {"chrome", Export_ChromeStream}, {"speedscope", Export_SpeedscopeStream}, {"pprof", Export_PprofStream}};
    for (const auto& known : kFormats)
        if (strcmp(name, known.name) == 0)
            return known.exporter;
    return nullptr;
}

CaptureStatus Export_ToFile(const char* input_path, const char* output_path, Exporter exporter)
{
    RbinReader reader;
    CaptureStatus opened = Recording_Open(input_path, &reader);
    if (opened != CAPTURE_OK)
        return opened;
    // Has to come before the fopen below: mode "wb" truncates at once, which would empty the
    // recording while the reader still has it open.
    if (SameFile(input_path, output_path)) {
        Capture_Error("the output %s is the recording itself; name another file", output_path);
        fclose(reader.file);
        return CAPTURE_USAGE;
    }
    FILE* out = fopen(output_path, "wb");
    if (!out) {
        Capture_Error("cannot write %s: %s", output_path, strerror(errno));
        fclose(reader.file);
        return CAPTURE_UNWRITABLE_OUTPUT;
    }
    ScanCounts counts;
    CaptureStatus status = exporter(input_path, &reader, out, &counts);
    fclose(reader.file);
    // Buffered bytes may leave the process only in fclose, so a full disk can first show here;
    // that failure replaces whatever status the exporter gave, and the output is then removed.
    if (fclose(out) != 0)
        status = CAPTURE_UNWRITABLE_OUTPUT;
    if (status == CAPTURE_UNWRITABLE_OUTPUT) {
        // A file cut anywhere is of no use to any reader: leave none.
        Capture_Error("cannot write %s: %s; nothing was kept", output_path, strerror(errno ? errno : EIO));
        RemoveOutput(output_path);
    } else if (status == CAPTURE_MISSING_INPUT) {
        // An errno of 0 is reported as EIO, so the message always names an error.
        Capture_Error("cannot read %s: %s", input_path, strerror(errno ? errno : EIO));
        RemoveOutput(output_path);
    } else {
        Recording_ReportProblems(input_path, reader, counts);
    }
    return status;
}
