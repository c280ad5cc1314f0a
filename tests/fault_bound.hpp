// Every wait in the tests ends on its event, which comes at once on any
// machine, an emulated one too; the bound only ends a wait that a fault has
// made endless, so reaching it means the fault.
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds faultBound{30};
