// Loading an image from a file name, or from bytes already in memory.
#pragma once

#include <cstddef>

#include "vil/vil_image_view_base.h"

// Opens `name` as a file and offers its bytes to the registered formats in their fixed
// order; a directory is offered to the pyramid image list instead, and a name that cannot be
// opened as a file but starts with "http://" or "https://" is fetched and its body offered
// like a file's bytes. Returns the whole image, or null after a one-line diagnostic on
// standard error when the name cannot be opened or fetched, no format accepts the data, or
// the accepting format cannot deliver the pixels.
vil_image_view_base_sptr vil_load(const char* name);

// The same for bytes in memory; `name` is used in diagnostics only.
vil_image_view_base_sptr vil_load_from_memory(const char* name, const unsigned char* data,
                                              std::size_t size);
