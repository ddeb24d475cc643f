#pragma once
// Declares the program's error type for the headers of this module.
// TODO: drop once the error module is in the tree and include it directly.

#if __has_include("error/proxy_error.hpp")
#include "error/proxy_error.hpp"
#else
namespace quorvane {
class ProxyError;
}
#endif
