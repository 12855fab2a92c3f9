#pragma once

// What a hostile renter runs inside a session container, shared by the isolation tests.
namespace kestrova::testing::renter_attacks {

// Python that forks (its children sleep) until the system refuses or 5000 children exist, prints
// "stopped after N ERRNO" when refused, and then ends every process it made. No single quotes, so
// it fits in a shell's single-quoted word.
inline constexpr const char* fork_loop_python =
    "import os, signal, time\n"
    "os.setpgrp()\n"
    "n = 0\n"
    "try:\n"
    "    while n < 5000:\n"
    "        if os.fork() == 0:\n"
    "            time.sleep(30)\n"
    "            os._exit(0)\n"
    "        n += 1\n"
    "except OSError as error:\n"
    "    print(\"stopped after\", n, error.errno, flush=True)\n"
    "os.killpg(0, signal.SIGKILL)\n";

// Python that takes memory in 32 MiB blocks until it is killed.
inline constexpr const char* memory_hog_python =
    "blocks = []\nwhile True: blocks.append(bytearray(32 * 1024 * 1024))\n";

}  // namespace kestrova::testing::renter_attacks
