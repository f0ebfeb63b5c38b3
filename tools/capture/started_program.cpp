/*
 * Starting and reaping the recorded program (see started_program.h). Main
 * thread.
 */
#include "tools/capture/started_program.h"

#if defined(_WIN32)

// `ended` is set from the start, so a caller that asks is not left waiting for a program that
// never ran.
CaptureStatus StartedProgram_Start(StartedProgram* program, char**, int)
{
    *program = StartedProgram{-1, true, 0, {0}};
    Capture_Error("record: starting a program is not supported on Windows; start it, then record it");
    return CAPTURE_USAGE;
}
bool StartedProgram_Ended(StartedProgram*, bool) { return true; }
void StartedProgram_Stop(StartedProgram*) { }
int StartedProgram_ExitStatus(const StartedProgram&) { return 1; }

#else

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

/* A port nobody listens on now, which the system chose; 0 when none. The
   program binds it a moment later: a race another program would have to win. */
unsigned FreePort()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0)
        return 0;
    // The zeroed port is what asks the system to choose one; getsockname then reads back its
    // choice.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    unsigned port = 0;
    if (bind(probe, (sockaddr*)&address, sizeof(address)) == 0 && getsockname(probe, (sockaddr*)&address, &length) == 0)
        port = ntohs(address.sin_port);
    // Has to be closed before the program starts, or the program could not bind the port itself.
    close(probe);
    return port;
}

} // namespace

CaptureStatus StartedProgram_Start(StartedProgram* program, char** argv, int wait_seconds)
{
    *program = StartedProgram{-1, false, 0, {0}};
    unsigned port = FreePort();
    if (port == 0) {
        Capture_Error("record: no free port for the program: %s", strerror(errno));
        return CAPTURE_FAILED;
    }
    char wait_text[16];
    snprintf(program->port, sizeof(program->port), "%u", port);
    snprintf(wait_text, sizeof(wait_text), "%d", wait_seconds);
    // Changes this process's own environment, replacing any earlier value; the program receives it
    // through `environ` below, so both calls must precede the spawn.
    setenv("VANTREL_PORT", program->port, 1);
    setenv("VANTREL_WAIT_FOR_VIEWER", wait_text, 1);
    pid_t pid;
    // Looks the program up in PATH, and returns the error number instead of setting errno, hence
    // strerror(error).
    int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
    if (error != 0) {
        Capture_Error("record: cannot start %s: %s", argv[0], strerror(error));
        return CAPTURE_FAILED;
    }
    program->pid = pid;
    return CAPTURE_OK;
}

// A program already reaped is not waited for again, as its pid may by then belong to another
// process. Without `wait`, waitpid gives 0 while the program runs, which leaves `ended` false.
bool StartedProgram_Ended(StartedProgram* program, bool wait)
{
    if (!program->ended && program->pid > 0 && waitpid((pid_t)program->pid, &program->status, wait ? 0 : WNOHANG) > 0)
        program->ended = true;
    return program->ended;
}

// Call it only between a successful start and the program's end, while `pid` still names that
// program.
void StartedProgram_Stop(StartedProgram* program) { kill((pid_t)program->pid, SIGTERM); }

// Meaningful once StartedProgram_Ended has returned true, since that call fills in `status`. An
// exit with 3 gives 3; an end by SIGTERM, signal 15, gives 143.
int StartedProgram_ExitStatus(const StartedProgram& program)
{
    if (WIFEXITED(program.status))
        return WEXITSTATUS(program.status);
    return WIFSIGNALED(program.status) ? 128 + WTERMSIG(program.status) : 1;
}

#endif
