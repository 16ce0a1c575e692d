#!/usr/bin/env bash
# tsan.sh : build the engine tests under ThreadSanitizer into build/tsan and
# run the threading tests: the audio ring under a producer and a consumer,
# and, through the plug-in table of the dlopen'ed library, a front-end's
# threads at once (frames with state saves and loads; input, options and
# media; audio pulls; video, status, information and last-error reads), a
# UI thread that pauses and stops while a frame thread's callback waits for
# it, calls made from inside a callback, and the plug-in's mute flags set
# from two threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
# -O1 (a third less compile time than -O2, and the threading tests are short)
# with the line tables the reports need (-g1).
cmake -S "$root" -B "$root/build/tsan" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPC98_BENCH=OFF -DPC98_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target test_engine
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# One process per test: the plug-in test loads and unloads the library, and
# ThreadSanitizer does not follow a library that is loaded again.
bin="$root/build/tsan/tests/test_engine"
"$bin" --gtest_filter='AudioRingThreads.*'
"$bin" --gtest_filter='PluginHost.ConcurrentAudioPullIsSafe'
"$bin" --gtest_filter='PluginHost.FrontEndThreadsShareTheSession'
"$bin" --gtest_filter='CallbackThreads.PauseAndStopFromTheThreadACallbackWaitsFor'
"$bin" --gtest_filter='CallbackThreads.PlugInCallsFromInsideTheDriveActivityCallbackReturn'
"$bin" --gtest_filter='CallbackThreads.CoreCallsFromInsideTheDriveActivityCallbackReturn'
"$bin" --gtest_filter='CallbackThreads.FramesRunOnWhileAStateSaveWritesItsFile'
"$bin" --gtest_filter='PluginMute.*'
