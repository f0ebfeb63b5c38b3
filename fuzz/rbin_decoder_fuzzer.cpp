/*
 * libFuzzer target of the .rbin decoder: any bytes, read as a recording and
 * exported to Chrome trace events (the path that touches every decoder, the
 * partial-tree hold-back, the name table and the JSON writer). Built and run
 * by .ci/fuzz.sh with AddressSanitizer and UndefinedBehaviorSanitizer;
 * a crash, a leak, a sanitizer report or a read past the input is a finding.
 */
#include <stdint.h>
#include <stdio.h>

#include "tools/capture/export_chrome.h"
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
    if (size > 0 && RbinReader_Open(&reader, in) == RBIN_OPEN_OK)
        Export_ChromeStream(&reader, sink);
    fclose(in);
    return 0;
}
