// Saving a view to a file whose format follows the name's ending.
#pragma once

#include "vil/vil_image_view_base.h"

// Writes `view` to `name` in the format of the name's ending (compared case-sensitively;
// any other ending, or none, gives PNM and a warning on standard error). The file appears
// only complete: a regular file is written beside the target and renamed into place, so a
// failure leaves no partial file and an existing file as it was. Returns false after a
// one-line diagnostic on standard error when the format cannot store the view or the file
// cannot be written.
bool vil_save(const vil_image_view_base& view, const char* name);
