// One image file format of the layer: a name for diagnostics, a cheap sniff of the first
// bytes, a reader and, for formats that can store an image, a writer. A format made of a
// directory rather than bytes also has a directory reader.
#pragma once

#include <string>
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
  // The image for a name that is a directory; throws vil_error when there is none. Null for
  // the formats that are read from bytes; vil_load offers a directory to these formats only.
  vil_image_view_base_sptr (*read_directory)(const char* path) = nullptr;
};

// The registered formats, in the fixed order in which vil_load offers data to them.
const std::vector<const vil_file_format*>& vil_file_formats();

// Offers the stream to the registered formats in order and returns the first image one of
// them delivers. Otherwise returns null and sets `why` to the reason of the first format that
// recognised the data, or leaves it empty when none did. Prints nothing.
vil_image_view_base_sptr vil_read_stream(const vil_stream& stream, std::string& why);
