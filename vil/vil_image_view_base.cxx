/*
 * Defines the abstract view's virtual destructor once, outside the header.
 */
#include "vil/vil_image_view_base.h"

vil_image_view_base::~vil_image_view_base() = default;
