/*
 * libFuzzer target of the .rbin decoder: any bytes, read as a recording and
 * exported to Chrome trace events (the path that touches every decoder, the
 * partial-tree hold-back, the name table and the JSON writer), then to
 * speedscope's format and to pprof (the sample layout, the lanes and the
 * protobuf encoding). Built and run
 * by .ci/fuzz.sh with AddressSanitizer and UndefinedBehaviorSanitizer;
 * a crash, a leak, a sanitizer report or a read past the input is a finding.
 */
#include <stdint.h>
#include <stdio.h>

#include "tools/capture/export_chrome.h"
#include "tools/capture/export_pprof.h"
#include "tools/capture/export_speedscope.h"
#include "tools/capture/rbin_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = fopen("/dev/null", "wb");
    // fmemopen refuses an empty buffer; one byte of it then stands for no input.
    static uint8_t empty[1];
    FILE* in = size ? fmemopen((void*)data, size, "rb") : fmemopen(empty, 1, "rb");
    if (!in)
        return 0;
    RbinReader reader;
    if (size > 0 && RbinReader_Open(&reader, in) == RBIN_OPEN_OK) {
        ScanCounts counts;
        Export_ChromeStream("fuzz", &reader, sink, &counts);
        if (RbinReader_Rewind(&reader))
            Export_SpeedscopeStream("fuzz", &reader, sink, &counts);
        if (RbinReader_Rewind(&reader))
            Export_PprofStream("fuzz", &reader, sink, &counts);
    }
    fclose(in);
    return 0;
}
