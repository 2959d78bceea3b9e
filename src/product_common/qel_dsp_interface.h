// QelDSPInterface lives with the engine core, so that module families can implement it; this name stays for the product layer.
#pragma once

#include "modular/qel_dsp_interface.h"
