#!/usr/bin/env bash
# The socket bridge's tests again under ThreadSanitizer, in a build folder of their own. The
# cases that wait out the 15- and 30-second limits are left to the plain run. Asio's fences draw
# -Wtsan notes that say nothing about this code, so that one warning is off here.
set -euo pipefail
cd "$(dirname "$0")/../.."
werror=OFF
[[ ${CI:-} == true ]] && werror=ON
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_SANITIZE=thread \
  -DTOLVA_BENCH=OFF -DTOLVA_WERROR=$werror -DCMAKE_CXX_FLAGS=-Wno-tsan >/dev/null
cmake --build build-tsan --target test_net
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
./build-tsan/tests/native/net/test_net --gtest_filter='-Slow*' --gtest_brief=1
