#pragma once

#include <string>
#include <vector>

// Text rules the readiness checks apply to what WSL and Docker print.
namespace kestrova::readiness {

// True when the text, in lower case, holds "ubuntu" anywhere.
bool mentions_ubuntu(const std::string& text);

// White space (Unicode's notion) removed at both ends.
std::string trimmed(const std::string& text);

// The lines of the text, each trimmed, empty ones dropped.
std::vector<std::string> non_empty_trimmed_lines(const std::string& text);

// ['first', 'second']: each item in single quotes, backslashes, quotes and control characters
// escaped, so every item stays readable on one line.
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace kestrova::readiness
