/*
 * A fixture for tests that need a running instance: it picks a free
 * loopback port, restores the settings afterwards and destroys the instance
 * if the test left it running.
 */
#ifndef VANTREL_TESTS_SUPPORT_INSTANCE_FIXTURE_H
#define VANTREL_TESTS_SUPPORT_INSTANCE_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vantrel/core/vantrel.h"

/* A TCP port on 127.0.0.1 that was free a moment ago. */
inline uint16_t FreeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, (sockaddr*)&address, sizeof(address)) != 0 ||
        getsockname(fd, (sockaddr*)&address, &length) != 0) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = *_vtl_Settings();
        _vtl_Settings()->port = FreeTcpPort();
        _vtl_Settings()->localhost_only = VTL_TRUE;
    }

    void TearDown() override
    {
        if (instance_ != nullptr)
            _vtl_DestroyGlobalInstance(instance_);
        instance_ = nullptr;
        *_vtl_Settings() = saved_;
    }

    // Creates the instance with the settings as the test left them.
    void Create()
    {
        ASSERT_EQ(_vtl_CreateGlobalInstance(&instance_), VTL_ERROR_NONE) << vtl_GetLastErrorMessage();
    }

    void Destroy()
    {
        _vtl_DestroyGlobalInstance(instance_);
        instance_ = nullptr;
    }

    Vantrel* instance_ = nullptr;
    vtlSettings saved_;
};

#endif
