// Loading an image from a file name, or from bytes already in memory.
#pragma once

#include <cstddef>

#include "vil/vil_image_view_base.h"

// Opens `name` as a file and offers its bytes to the registered formats in their fixed
// order; a directory is offered to the pyramid image list instead. Returns the whole image,
// or null after a one-line diagnostic on standard error when the name cannot be opened, no
// format accepts the data, or the accepting format cannot deliver the pixels.
vil_image_view_base_sptr vil_load(const char* name);

// The same for bytes in memory; `name` is used in diagnostics only.
vil_image_view_base_sptr vil_load_from_memory(const char* name, const unsigned char* data,
                                              std::size_t size);
