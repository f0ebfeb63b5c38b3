/* A loopback port for a test's server, picked at run time. */
#ifndef TESTS_SAMPLING_SAMPLING_PORT_H
#define TESTS_SAMPLING_SAMPLING_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sampling_test {

/* A loopback port nobody listens on right now. */
inline uint16_t FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&address, sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, (sockaddr*)&address, &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace sampling_test

#endif
