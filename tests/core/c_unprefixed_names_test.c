/* Code written against the unprefixed names asks for them and gets the same
   records and codes as the prefixed ones. Compiled only: it runs nothing. */
#define VTL_UNPREFIXED_NAMES 1
#include "vantrel/core/vantrel.h"

_Static_assert(STR_ERROR_NO_SPACE == VTL_STR_ERROR_NO_SPACE, "string status codes");
_Static_assert(STR_ERROR_NOT_FOUND == VTL_STR_ERROR_NOT_FOUND, "string status codes");

vtlSample* vtl_test_same_sample(Sample* sample);
vtlSample* vtl_test_same_sample(Sample* sample) { return sample; }
vtlMessage* vtl_test_same_message(Message* message);
vtlMessage* vtl_test_same_message(Message* message) { return message; }
SampleTreeMessage* vtl_test_same_tree(vtlSampleTreeMessage* tree);
SampleTreeMessage* vtl_test_same_tree(vtlSampleTreeMessage* tree) { return tree; }
