/*
 * The application side of the end-to-end viewer tests: a small C program
 * linking the shipped libvantrel.so. It creates the instance on a loopback
 * port it binds without a race (support/ports.h), prints "READY <port>",
 * then obeys one command per line on standard input:
 *   log TEXT   queue TEXT with _vtl_LogText
 *   spam N     queue N log lines of 1000 characters each
 *   fds        print "FDS <number of open descriptors>"
 *   quit       destroy the instance, print "BYE" and exit
 * Console input from the viewer is printed as "CONSOLE <text>". End of input
 * counts as quit. Optional argument: a log directory.
 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

static int CountOpenDescriptors(void)
{
    DIR* directory = opendir("/proc/self/fd");
    struct dirent* entry;
    int count = 0;
    if (directory == NULL)
        return -1;
    while ((entry = readdir(directory)) != NULL)
        count += entry->d_name[0] != '.';
    closedir(directory);
    return count - 1; /* the directory's own descriptor */
}

static void OnConsoleInput(const char* text, void* context)
{
    (void)context;
    printf("CONSOLE %s\n", text);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    Vantrel* vantrel = NULL;
    vtlSettings* settings = _vtl_Settings();
    char line[4096];

    settings->localhost_only = VTL_TRUE;
    settings->console_input_handler = OnConsoleInput;
    if (argc > 1)
        settings->log_directory = argv[1];
    if (TestPort_CreateInstance(&vantrel) != VTL_ERROR_NONE) {
        fprintf(stderr, "cannot create the instance: %s\n", vtl_GetLastErrorMessage());
        return 1;
    }
    printf("READY %u\n", (unsigned)settings->port);
    fflush(stdout);

    while (fgets(line, sizeof(line), stdin) != NULL) {
        line[strcspn(line, "\n")] = 0;
        if (strncmp(line, "log ", 4) == 0) {
            _vtl_LogText(line + 4);
        } else if (strncmp(line, "spam ", 5) == 0) {
            char text[1001];
            int count = atoi(line + 5);
            memset(text, 'S', 1000);
            text[1000] = 0;
            for (int i = 0; i < count; i++)
                _vtl_LogText(text);
        } else if (strcmp(line, "fds") == 0) {
            printf("FDS %d\n", CountOpenDescriptors());
            fflush(stdout);
        } else if (strcmp(line, "quit") == 0) {
            break;
        }
    }
    _vtl_DestroyGlobalInstance(vantrel);
    printf("BYE\n");
    fflush(stdout);
    return 0;
}
