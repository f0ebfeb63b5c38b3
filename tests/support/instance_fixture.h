/*
 * A fixture for tests that need a running instance: it creates it on a
 * loopback port that it binds without a race (ports.h), restores the
 * settings afterwards and destroys the instance if the test left it running.
 */
#ifndef VANTREL_TESTS_SUPPORT_INSTANCE_FIXTURE_H
#define VANTREL_TESTS_SUPPORT_INSTANCE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = *_vtl_Settings();
        _vtl_Settings()->localhost_only = VTL_TRUE;
    }

    void TearDown() override
    {
        if (instance_ != nullptr)
            _vtl_DestroyGlobalInstance(instance_);
        instance_ = nullptr;
        *_vtl_Settings() = saved_;
    }

    // Creates the instance with the settings as the test left them, on a
    // newly bound port (then in _vtl_Settings()->port).
    void Create() { ASSERT_EQ(TestPort_CreateInstance(&instance_), VTL_ERROR_NONE) << vtl_GetLastErrorMessage(); }

    void Destroy()
    {
        _vtl_DestroyGlobalInstance(instance_);
        instance_ = nullptr;
    }

    Vantrel* instance_ = nullptr;
    vtlSettings saved_;
};

#if !defined(_WIN32) // Windows has neither fork nor a file-size limit
// In a forked child: lowers the process's file-size limit to limit bytes
// (SIGXFSZ keeps its default action, which would end the child) and creates
// an instance recording to log_directory, on a port of its own: the parent's
// may be taken by another test by now. A child without an instance says why
// and exits with 2.
inline Vantrel* CreateInstanceUnderFileSizeLimit(rlim_t limit, const char* log_directory)
{
    struct rlimit size = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    Vantrel* instance = nullptr;
    _vtl_Settings()->log_directory = log_directory;
    if (TestPort_CreateInstance(&instance) != VTL_ERROR_NONE) {
        fprintf(stderr, "child: no instance: %s\n", vtl_GetLastErrorMessage());
        _exit(2);
    }
    return instance;
}
#endif

#endif
