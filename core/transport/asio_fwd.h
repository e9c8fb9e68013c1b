// The Asio and Boost.System types that the transport's headers name, declared without Asio
// itself: they appear there only by pointer or reference, so a caller of the transport compiles
// without the Boost headers, and only the transport's own sources include them.
#pragma once

namespace boost::asio {
class io_context;
namespace ip {
class address;
}  // namespace ip
namespace ssl {
class context;
}  // namespace ssl
}  // namespace boost::asio

namespace boost::system {
class error_code;
}  // namespace boost::system
