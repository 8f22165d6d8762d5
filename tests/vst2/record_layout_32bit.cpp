// Compiled for a 32-bit target only (see check_32bit_layout.cmake): the
// interface layer's headers, whose compile-time checks then test the 32-bit
// record layout hosts read.
#include "vst2/interface/aeffect.h"
#include "vst2/interface/audio_effect.h"
#include "vst2/interface/audio_effect_x.h"
#include "vst2/interface/text.h"

static_assert(sizeof(void*) == 4, "this check must be compiled for a 32-bit target");
