/* A user's program built against the installed library. */
#include <vantrel/core/vantrel.h>

int main(void) { return _vtl_Settings()->port == 17815 && _vtl_MarkFrame() == VTL_ERROR_NO_INSTANCE ? 0 : 1; }
