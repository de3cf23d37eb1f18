// Boost.Asio under the short name the server's files use, with its error code beside it.
#pragma once
#include <boost/asio.hpp>

namespace corvane_asio {
using namespace boost::asio;
using error_code = boost::system::error_code;
}  // namespace corvane_asio
namespace asio = corvane_asio;
