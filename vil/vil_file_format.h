// One image file format of the layer: a name for diagnostics, a cheap sniff of the first
// bytes, a reader and, for formats that can store an image, a writer.
#pragma once

#include <vector>

#include "vil/vil_image_view_base.h"
#include "vil/vil_stream.h"

struct vil_file_format {
  // Short lower-case name, the prefix of the format's diagnostics ("pnm").
  const char* name;
  // True when the stream's first bytes carry the format's signature. Looks at a few bytes,
  // allocates nothing, never throws.
  bool (*sniff)(const vil_stream& stream);
  // The whole image of data that the sniff accepted; throws vil_error when the data is
  // malformed or cannot be delivered.
  vil_image_view_base_sptr (*read)(const vil_stream& stream);
  // The file's bytes for the view; throws vil_error when the format cannot store it.
  // Null for formats that are only read.
  std::vector<unsigned char> (*write)(const vil_image_view_base& view);
};

// The registered formats, in the fixed order in which vil_load offers data to them.
const std::vector<const vil_file_format*>& vil_file_formats();
