#pragma once
// Engine control's shared record; engine control defines it.
#include "engine_control/native_engine_state.hpp"
