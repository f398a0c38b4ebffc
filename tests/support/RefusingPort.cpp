/*
 * Binds a TCP socket to a loopback port without ever listening on it, and holds it until
 * destruction.
 */
#include "RefusingPort.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

RefusingPort::RefusingPort() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname then tells which.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        throw std::runtime_error("could not reserve a loopback port");
    }
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(m_socket); }

std::string RefusingPort::Address() const { return "127.0.0.1:" + std::to_string(m_port); }

} // namespace TestSupport
