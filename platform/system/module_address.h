// Which loaded module holds an address (for the modules and tracing code of
// the platform layer).
#pragma once

#include <string>

// Full path of the executable or shared library that holds `address`; "" when
// no loaded module does.
std::string ModulePathOfAddress(const void* address);
// Full path of the running executable ("" when it cannot be read).
std::string ExecutablePath();
