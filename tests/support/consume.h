// The tests' stand-in for one worker update's consumption, for instances
// whose worker thread is stopped: the consumption the worker's loop makes,
// then the flush that ends its update.
#ifndef VANTREL_TESTS_SUPPORT_CONSUME_H
#define VANTREL_TESTS_SUPPORT_CONSUME_H

#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/assembly/worker.h"
#include "vantrel/util/outbox.h"

// The first handling that failed, else the flush's error.
inline vtlError ConsumeMessageQueue(Vantrel* instance)
{
    Consumption consumption = Vantrel_ConsumeAll(instance, nullptr);
    vtlError flushed = Outbox_Flush(instance->outbox);
    return consumption.error != VTL_ERROR_NONE ? consumption.error : flushed;
}

#endif
