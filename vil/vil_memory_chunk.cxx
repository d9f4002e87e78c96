#include "vil/vil_memory_chunk.h"

// new[] of unsigned char leaves the bytes uninitialised and is aligned for any scalar type.
// A block of zero bytes still gets an address of its own.
vil_memory_chunk::vil_memory_chunk(std::size_t size, vil_pixel_format format)
    : data_(new unsigned char[size == 0 ? 1 : size]), size_(size), format_(format) {}
