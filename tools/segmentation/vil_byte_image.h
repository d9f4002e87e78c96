// The 8-bit view in which the command takes its input and hands back its result.
#pragma once

#include "vil/vil_image_view.h"

using vil_byte_image = vil_image_view<vxl_byte>;
