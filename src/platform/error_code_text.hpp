#pragma once
// The display text of an operating-system error as our logs write it: the system's message with
// its number, "Connection refused (os error 111)". Errors of other categories (the resolver's,
// Asio's own) give their message alone.

#include <boost/system/error_code.hpp>

#include <string>

namespace quorvane {

std::string error_code_display(const boost::system::error_code& ec);

}  // namespace quorvane
