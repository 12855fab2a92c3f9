#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrova::testing {

// The ids of the running processes whose command line (words joined by blanks) holds `needle`.
std::vector<pid_t> processes_with(const std::string& needle);

}  // namespace kestrova::testing
