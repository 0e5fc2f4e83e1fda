#pragma once
// Uploaded pictures (company logo, welder photos) decoded from untrusted bytes and stored as PNG.
// libvips runs with the loaders that are not meant for untrusted input blocked; BMP, which libvips
// reads only through such a loader, has its own bounded decoder. The picture's size is checked
// from its header before a single pixel is decoded: a small file can claim an enormous image.
#include <string>

namespace tavrin::storage {

struct ImageLimits {
    size_t max_bytes;          // upload size, checked first
    std::string too_large;     // 400 detail for an upload over max_bytes
    std::string unsupported;   // 400 detail for anything not decodable or not storable as PNG
    long long max_side = 16384;
    long long max_pixels = 40'000'000;
};

// Decodes the upload and encodes it as PNG with the same size and pixel format, metadata left out.
// Throws http::HttpError 400 with the limits' details.
std::string convert_to_png(const std::string& upload, const ImageLimits& limits);

}  // namespace tavrin::storage
