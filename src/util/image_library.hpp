#pragma once
// Starts the image library (libvips) once per process, on first use. Every caller of the library
// outside main goes through here, so test programs need no set-up of their own. Safe from any thread.
namespace tollmark::util {

// Throws std::runtime_error when the library cannot start.
void start_image_library();

}  // namespace tollmark::util
