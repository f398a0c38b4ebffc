#pragma once

#include <string>

namespace TestSupport {

/// A loopback port on which nothing listens, kept reserved (bound, never
/// listening) for the lifetime of the object, so a connection to it is refused
/// and no other program can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    /// host:port to connect to.
    std::string Address() const;

private:
    int m_socket = -1;
    int m_port = 0;
};

} // namespace TestSupport
