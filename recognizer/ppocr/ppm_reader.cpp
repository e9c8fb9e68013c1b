// Binary P6 PPM reading. The header is read token by token; the pixel count is checked against
// the bytes that remain in the file before the buffer is allocated, so a short file with a huge
// header fails cleanly instead of asking for gigabytes.
#include "recognizer/ppocr/ppm_reader.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "recognizer/ppocr/engine_error.h"
#include "recognizer/ppocr/ocr.h"

namespace tavix {
namespace {

int ReadHeaderNumber(std::istream& in) {
  std::string token;
  in >> token;
  while (in.good() && !token.empty() && token[0] == '#') {
    std::string rest;
    std::getline(in, rest);
    token.clear();
    in >> token;
  }
  // The leading signed decimal of the token counts; the two failure texts are the ones callers
  // of this reader already match on.
  try {
    return std::stoi(token);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoi argument out of range");
  }
}

}  // namespace

Image LoadPPM(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) detail::ThrowEngineError("cannot open image " + path);
  return detail::ReadPpm(in);
}

namespace detail {

Image ReadPpm(std::istream& in) {
  std::string magic;
  in >> magic;
  if (magic != "P6") detail::ThrowEngineError("only binary P6 PPM is supported");
  const int width = ReadHeaderNumber(in);
  const int height = ReadHeaderNumber(in);
  const int maxval = ReadHeaderNumber(in);
  if (width <= 0 || height <= 0 || maxval != 255) detail::ThrowEngineError("invalid PPM header");
  in.get();  // the single separator after the maximum value, whatever it is

  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 3u;
  const std::streampos here = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  if (here < 0 || end < here || uint64_t(end - here) < bytes) {
    detail::ThrowEngineError("truncated PPM pixels");
  }
  in.seekg(here);

  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(bytes);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(bytes));
  if (uint64_t(in.gcount()) != bytes) detail::ThrowEngineError("truncated PPM pixels");
  return image;
}

}  // namespace detail
}  // namespace tavix
