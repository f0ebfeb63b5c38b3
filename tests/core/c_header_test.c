/* The public header from C: it compiles as strict C, and a C program can
   create and destroy the instance repeatedly and read its settings and
   errors through the shipped library. Exits non-zero on the first failure. */
#include <stdio.h>
#include <string.h>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

/* The header takes only prefixed names: a program's own types of these
   common names sit beside it. */
typedef struct Sample {
    int user_field;
} Sample;
typedef struct Message {
    int user_field;
} Message;

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                                            \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int main(void)
{
    vtlSettings* settings = _vtl_Settings();
    int round;
    CHECK(settings == _vtl_Settings());
    CHECK(settings->port == 17815);
    CHECK(settings->max_messages_per_update == 1000);
    CHECK(strcmp(vtl_GetLastErrorMessage(), "No error message") == 0);
    settings->localhost_only = VTL_TRUE;
    {
        Sample own_sample = {1};
        Message own_message = {2};
        CHECK(own_sample.user_field + own_message.user_field == 3);
    }

    for (round = 0; round < 3; round++) {
        Vantrel* vantrel = NULL;
        vtlError error = TestPort_CreateInstance(&vantrel);
        CHECK(error == VTL_ERROR_NONE);
        CHECK(_vtl_GetGlobalInstance() == vantrel);
        CHECK(_vtl_MarkFrame() == VTL_ERROR_NONE);
        _vtl_DestroyGlobalInstance(vantrel);
        CHECK(_vtl_GetGlobalInstance() == NULL);
        CHECK(_vtl_MarkFrame() == VTL_ERROR_NO_INSTANCE);
    }
    {
        char copy[4];
        CHECK(strcpy_s_safe_c(copy, sizeof(copy), "abc") == VTL_ERROR_NONE);
        CHECK(strcpy_s_safe_c(copy, sizeof(copy), "abcd") == VTL_STR_ERROR_NO_SPACE);
    }
    return 0;
}
