/*
 * vantrel-capture: the command line. Parses the sub-command and its options
 * and hands over to record, info, export, stats or diff; prints usage for
 * anything else (kUsage lists them). Main thread.
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tools/capture/capture_status.h"
#include "tools/capture/diff.h"
#include "tools/capture/export_file.h"
#include "tools/capture/info.h"
#include "tools/capture/record.h"
#include "tools/capture/stats.h"

namespace {

// Help prints this to stdout, Usage to stderr. It repeats values set elsewhere, such as the
// default host and port in Record, so a change there needs one here too.
const char kUsage[] =
    "usage: vantrel-capture record [--host H] [--port P] [--seconds N] [--token T] OUT.rbin\n"
    "       vantrel-capture record [--seconds N] [--token T] OUT.rbin -- PROGRAM [ARGS...]\n"
    "       vantrel-capture info IN.rbin\n"
    "       vantrel-capture export --format chrome|speedscope|pprof IN.rbin OUT\n"
    "       vantrel-capture stats [--csv|--json] IN.rbin\n"
    "       vantrel-capture diff BASE.rbin NEW.rbin [--threshold PCT]\n"
    "\n"
    "  record   connect to a running program's profiler (default 127.0.0.1:17815) as its viewer and write\n"
    "           what it streams to OUT.rbin until Ctrl-C or N seconds have passed; T (or VANTREL_TOKEN)\n"
    "           is the access token the program asks for; with -- PROGRAM, it starts the program on a free\n"
    "           port, records from its first tree to its end and exits with the program's status\n"
    "  info     print the threads, time span, message counts, top names by self time and property values\n"
    "  export   write Chrome trace-event JSON (chrome://tracing, the Perfetto UI, speedscope), speedscope's\n"
    "           own format, or a gzipped pprof profile (pprof, continuous-profiling services, speedscope)\n"
    "  stats    per thread and sample name: samples, calls, total, self, and the mean, median, p99 and max\n"
    "           of one sample, in microseconds (a table, CSV or JSON)\n"
    "  diff     per thread and name, the change of the mean and p99 from BASE to NEW; exit status 1 when a\n"
    "           name's mean and median both grew by over PCT percent (default 35)\n"
    "\n"
    "exit status: 0 done, 1 other failure, 2 usage, 3 missing input, 4 not a recording, 5 cut-short recording,\n"
    "             6 malformed messages skipped, 7 unknown messages skipped, 8 unwritable output,\n"
    "             9 profiler unreachable, 10 connection dropped\n";

// Returns the usage status so that a parser can report a problem and leave in one statement. A
// null problem prints the usage text alone.
CaptureStatus Usage(const char* problem)
{
    // The problem may quote an argument holding percent signs, so it is passed as data and not as
    // the format.
    if (problem)
        Capture_Error("%s", problem);
    fputs(kUsage, stderr);
    return CAPTURE_USAGE;
}

// Only checks; the caller keeps the port as text. The whole text has to be a number: "80x" stops
// at the x and fails, as do "", "0" and "65536". A number too large for long is clamped by strtol
// and so still fails the upper bound.
bool ParsePort(const char* text)
{
    char* end = nullptr;
    long port = strtol(text, &end, 10);
    return *text && *end == 0 && port > 0 && port <= 65535;
}

// Parses what follows the sub-command. The options keep pointers into argv, which lasts as long as
// the process, so nothing is copied.
CaptureStatus Record(int argc, char** argv)
{
    // Zero seconds stands for no --seconds given, since the parser below refuses a zero from the
    // user.
    RecordOptions options{"127.0.0.1", "17815", 0, nullptr, nullptr, nullptr};
    for (int i = 0; i < argc; i++) {
        std::string argument = argv[i];
        // Has to come before the test for a leading dash, which would refuse "--" as an unknown
        // option. Parsing stops here, so the program's own options are left alone.
        if (argument == "--") {
            if (i + 1 >= argc)
                return Usage("record: name the program to start after --");
            // Points at the rest of argv itself, so the list ends with the null pointer that
            // closes argv.
            options.program = argv + i + 1;
            break;
        }
        // An option that needs a value but comes last matches none of the branches for it and ends
        // at the "missing value" message.
        bool has_value = i + 1 < argc;
        if (argument == "--host" && has_value) {
            options.host = argv[++i];
        } else if (argument == "--port" && has_value) {
            options.port = argv[++i];
            if (!ParsePort(options.port))
                return Usage("record: --port takes a number from 1 to 65535");
        } else if (argument == "--seconds" && has_value) {
            char* end = nullptr;
            options.seconds = strtod(argv[++i], &end);
            // Written as a negated comparison so that NaN is refused too; the upper bound refuses
            // infinity.
            if (*end != 0 || !(options.seconds > 0) || options.seconds > 1e9)
                return Usage("record: --seconds takes a positive number");
        } else if (argument == "--token" && has_value) {
            options.token = argv[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" is not an option: it passes on and counts as a file name. Export, Stats
            // and Diff do the same.
            return Usage(("record: unknown option or missing value: " + argument).c_str());
        } else if (!options.output) {
            options.output = argv[i];
        } else {
            return Usage("record: one output file only");
        }
    }
    // Checked after the loop because the file may follow the options. "record -- PROGRAM" also
    // ends here, as no output was named before the "--".
    if (!options.output)
        return Usage("record: name the output file (OUT.rbin)");
    return Record_Run(options);
}

CaptureStatus Info(int argc, char** argv)
{
    // The count is tested first, so argv[0] is read only when there is one. Any argument starting
    // with a dash is refused, even a lone "-".
    if (argc != 1 || argv[0][0] == '-')
        return Usage("info: name one recording (IN.rbin)");
    return Info_Print(argv[0]);
}

// Options and files may come in any order, and a repeated --format replaces the earlier one.
CaptureStatus Export(int argc, char** argv)
{
    const char* format = nullptr;
    const char* files[2] = {nullptr, nullptr};
    int file_count = 0;
    for (int i = 0; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Usage(("export: unknown option or missing value: " + argument).c_str());
        } else if (file_count < 2) {
            // Position decides the role: the first file is the recording, the second the output.
            files[file_count++] = argv[i];
        } else {
            return Usage("export: name one recording and one output file");
        }
    }
    if (!format)
        return Usage("export: --format chrome, speedscope or pprof is required");
    Exporter exporter = Exporter_Find(format);
    if (!exporter)
        return Usage(
            ("export: unknown format \"" + std::string(format) + "\" (known: chrome, speedscope, pprof)").c_str());
    // A third file was refused in the loop, so this catches none or one.
    if (file_count != 2)
        return Usage("export: name one recording and one output file");
    return Export_ToFile(files[0], files[1], exporter);
}

// Prints a table unless told otherwise; when both --csv and --json are given, the last one counts.
CaptureStatus Stats(int argc, char** argv)
{
    StatsFormat format = STATS_TEXT;
    const char* input = nullptr;
    for (int i = 0; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "--csv" || argument == "--json") {
            format = argument == "--csv" ? STATS_CSV : STATS_JSON;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Usage(("stats: unknown option: " + argument).c_str());
        } else if (!input) {
            input = argv[i];
        } else {
            return Usage("stats: name one recording (IN.rbin)");
        }
    }
    if (!input)
        return Usage("stats: name one recording (IN.rbin)");
    return Stats_Print(input, format);
}

// The order of the two files matters: the first is the base that the second is compared with.
CaptureStatus Diff(int argc, char** argv)
{
    double threshold = DIFF_DEFAULT_THRESHOLD;
    const char* files[2] = {nullptr, nullptr};
    int file_count = 0;
    for (int i = 0; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "--threshold" && i + 1 < argc) {
            char* end = nullptr;
            threshold = strtod(argv[++i], &end);
            // Unlike --seconds, zero is allowed here. The negated comparison refuses NaN, and the
            // upper bound infinity.
            if (*end != 0 || !(threshold >= 0) || threshold > 1e9)
                return Usage("diff: --threshold takes a percentage, 0 or more");
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Usage(("diff: unknown option or missing value: " + argument).c_str());
        } else if (file_count < 2) {
            files[file_count++] = argv[i];
        } else {
            return Usage("diff: name two recordings, BASE.rbin and NEW.rbin");
        }
    }
    if (file_count != 2)
        return Usage("diff: name two recordings, BASE.rbin and NEW.rbin");
    return Diff_Run(files[0], files[1], threshold);
}

} // namespace

// The returned status becomes the process's exit status, so the CaptureStatus values are what
// scripts see.
int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(nullptr);
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        // Help that was asked for goes to stdout and succeeds; the same text after a mistake goes
        // to stderr with the usage status.
        fputs(kUsage, stdout);
        return CAPTURE_OK;
    }
    // Drops the program name and the sub-command: "vantrel-capture info a.rbin" has argc 3, and
    // Info receives 1.
    if (command == "record")
        return Record(argc - 2, argv + 2);
    if (command == "info")
        return Info(argc - 2, argv + 2);
    if (command == "export")
        return Export(argc - 2, argv + 2);
    if (command == "stats")
        return Stats(argc - 2, argv + 2);
    if (command == "diff")
        return Diff(argc - 2, argv + 2);
    return Usage(("unknown command: " + command).c_str());
}
