#pragma once
// The integer ALU tests' older name for the instruction-test harness.
#include "tests/cpu/insn_fixture.h"

namespace alu_harness = insn;
