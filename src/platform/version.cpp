#include "platform/version.hpp"
