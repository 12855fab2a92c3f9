/*
 * Flushes both C streams, then leaves through std::_Exit, which runs no destructors and no exit
 * handlers.
 */
#include "core/program_end.h"

#include <cstdio>
#include <cstdlib>

namespace kestrova {

void end_program_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace kestrova
