/*
 * Runs hand-built byte strings through the TIFF, JPEG and PNG metadata readers and the container
 * header reader. Each test is a table of inputs and expected answers, and SCOPED_TRACE names the
 * row that fails. Rejected metadata yields orientation 1 and no GPS, the same as the defaults, so
 * many rejection rows also hold a valid orientation that would show up if the check were gone.
 * Stream rows get a fresh ByteReader because the readers must start at offset 0.
 */
#include "core/session/image_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session/image_test_pictures.h"

namespace norvalet::session {
namespace {

namespace tp = testpictures;
using namespace std::string_view_literals;

TEST(ImageMetadataTest, TiffOrientationAndGps) {
  struct Case {
    const char* name;
    Bytes tiff;
    int64_t orientation;
    bool gps;
  };
  // Byte 2 is the low byte of the little-endian 42.
  Bytes short_magic = tp::Tiff(true, {tp::Orientation(6)});
  short_magic[2] = 43;
  // Bytes 4 to 7 hold the IFD offset, so a last byte of 4 in big-endian order points inside the
  // eight-byte header.
  Bytes low_offset = tp::Tiff(false, {tp::Orientation(6)});
  low_offset[7] = 4;
  // 28 bytes remain where two entries need 34. The first entry is whole, yet nothing is taken from
  // it, as the table is checked before any entry is read.
  Bytes cut = tp::Tiff(true, {tp::Orientation(6), tp::GpsPointer()});
  cut.resize(8 + 2 + 12 + 6);  // the second entry cut short
  // With the orientation added the table has 514 entries, above the limit of 512, so the valid
  // entry at the end must go unread.
  std::vector<tp::TiffEntry> many(513, tp::TiffEntry{0x0100, 3, 1, 1});
  many.push_back(tp::Orientation(6));
  // The LONG row stores 6 in little-endian order, so its first two value bytes also read as 6 and
  // only the type check rejects it.
  const Case cases[] = {
      {"little-endian", tp::Tiff(true, {tp::Orientation(6)}), 6, false},
      {"big-endian", tp::Tiff(false, {tp::Orientation(8)}), 8, false},
      {"gps pointer", tp::Tiff(false, {tp::GpsPointer(), tp::Orientation(3)}), 3, true},
      {"gps alone", tp::Tiff(true, {tp::GpsPointer()}), 1, true},
      {"orientation as LONG", tp::Tiff(true, {{0x0112, 4, 1, 6}}), 1, false},
      {"count 0", tp::Tiff(true, {{0x0112, 3, 0, 6}}), 1, false},
      {"value 9", tp::Tiff(true, {tp::Orientation(9)}), 1, false},
      {"value 0", tp::Tiff(true, {tp::Orientation(0)}), 1, false},
      {"two valid: the later wins", tp::Tiff(false, {tp::Orientation(3), tp::Orientation(6)}), 6,
       false},
      {"invalid after valid", tp::Tiff(true, {tp::Orientation(5), tp::Orientation(9)}), 5, false},
      {"not 42", short_magic, 1, false},
      {"IFD offset below 8", low_offset, 1, false},
      {"entries cut short", cut, 1, false},
      {"no entries", tp::Tiff(true, {}), 1, false},
      {"513 entries", tp::Tiff(true, many), 1, false},
      {"unknown byte order", ToBytes("XX\0*\0\0\0\x08"sv), 1, false},
      {"too short", ToBytes("II*"), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExifInfo info = ParseTiffHeader(c.tiff);
    EXPECT_EQ(info.orientation, c.orientation);
    EXPECT_EQ(info.has_gps, c.gps);
  }
}

// A JPEG stream: start of image, the segments, then a frame header and the end.
Bytes JpegWith(const Bytes& segments) {
  Bytes out = {0xff, 0xd8};
  Append(out, segments);
  Append(out, tp::FrameSegment(16, 8));
  // A search that finds no Exif skips the frame segment like the others and ends at this FF D9.
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

Bytes Repeated(const Bytes& segment, int times) {
  Bytes out;
  for (int k = 0; k < times; ++k) Append(out, segment);
  return out;
}

TEST(ImageMetadataTest, JpegExifSearch) {
  const Bytes exif6 = tp::ExifSegment(tp::Tiff(true, {tp::Orientation(6), tp::GpsPointer()}));
  const Bytes exif3 = tp::ExifSegment(tp::Tiff(false, {tp::Orientation(3)}));
  const Bytes comment = tp::Segment(0xfe, ToBytes("made in a test"));
  const Bytes restart = {0xff, 0xd0};
  Bytes sos = tp::Segment(0xda, Bytes{1, 1, 0, 0, 63, 0});
  // exif6 loses its own FF below: the first of these three leads the marker, and NextMarker drops
  // the other two before E1.
  Bytes fills = {0xff, 0xff, 0xff};
  Append(fills, Bytes(exif6.begin() + 1, exif6.end()));  // FF FF FF FF E1 ...
  struct Case {
    const char* name;
    Bytes file;
    int64_t orientation;
    bool gps;
  };
  // This APP1 is long enough to compare but lacks the Exif prefix, so the search must go on past
  // it.
  Bytes other_app1 = tp::Segment(0xe1, ToBytes("http://ns.adobe.com/xap/1.0/\0<x/>"sv));
  // Four TIFF bytes are too few for the header, which gives the defaults and still ends the
  // search.
  Bytes broken_exif = tp::ExifSegment(ToBytes("MM\0*"sv));
  // 40 comments and 23 restarts leave the Exif as the 64th marker, the last one examined; one more
  // restart puts it out of reach. The cut row keeps marker, length and eight payload bytes, so the
  // payload read fails.
  const Case cases[] = {
      {"first segment", JpegWith(exif6), 6, true},
      {"big-endian", JpegWith(exif3), 3, false},
      {"after 63 markers", JpegWith(Repeated(comment, 40) + Repeated(restart, 23) + exif6), 6, true},
      {"after 64 markers", JpegWith(Repeated(comment, 40) + Repeated(restart, 24) + exif6), 1,
       false},
      {"after the start of scan", JpegWith(sos + exif6), 1, false},
      {"after fill bytes", JpegWith(fills), 6, true},
      {"after another APP1", JpegWith(other_app1 + exif3), 3, false},
      {"the first Exif decides", JpegWith(broken_exif + exif6), 1, false},
      {"no Exif", JpegWith(comment), 1, false},
      {"not a JPEG", ToBytes("GIF89a"), 1, false},
      {"segment length 1", JpegWith(Bytes{0xff, 0xe1, 0, 1} + exif6), 1, false},
      {"cut inside the payload", Bytes{0xff, 0xd8} + Bytes(exif6.begin(), exif6.begin() + 12), 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(c.file);
    const ExifInfo info = ReadJpegExif(reader);
    EXPECT_EQ(info.orientation, c.orientation);
    EXPECT_EQ(info.has_gps, c.gps);
  }
}

TEST(ImageMetadataTest, PngAlphaAndExif) {
  const Bytes trns = tp::PngChunk("tRNS", Bytes{0, 0});
  const Bytes exif = tp::PngChunk("eXIf", tp::Tiff(false, {tp::Orientation(8), tp::GpsPointer()}));
  // One byte below the minimum: the chunk is skipped, and the valid eXIf after it is still found.
  const Bytes tiny_exif = tp::PngChunk("eXIf", Bytes(7, 0));
  const Bytes text = tp::PngChunk("tEXt", ToBytes("Comment\0test"sv));
  struct Case {
    const char* name;
    Bytes file;
    bool alpha;
    int64_t orientation;
    bool gps;
  };
  // Transparency is decided after the walk, so tRNS counts even though the colour type is not yet
  // known when it is met.
  Bytes trns_first = tp::PngSignature();
  Append(trns_first, trns);
  Append(trns_first, tp::Ihdr(4, 4, 2));
  Bytes huge_chunk = tp::PngSignature();
  Append(huge_chunk, tp::Ihdr(4, 4, 6));
  // A length one above the cap stops the walk, but the alpha from colour type 6 is kept.
  tp::Put32(huge_chunk, 67108865, false);
  Append(huge_chunk, ToBytes("tEXt"));
  Case cases[] = {
      {"grey", tp::PngHeaders(4, 4, 0), false, 1, false},
      {"grey with tRNS", tp::PngHeaders(4, 4, 0, trns), true, 1, false},
      {"truecolour", tp::PngHeaders(4, 4, 2), false, 1, false},
      {"truecolour with tRNS", tp::PngHeaders(4, 4, 2, trns), true, 1, false},
      {"palette", tp::PngHeaders(4, 4, 3, text), false, 1, false},
      {"palette with tRNS", tp::PngHeaders(4, 4, 3, text + trns), true, 1, false},
      {"grey and alpha", tp::PngHeaders(4, 4, 4), true, 1, false},
      {"truecolour and alpha", tp::PngHeaders(4, 4, 6), true, 1, false},
      {"tRNS after IDAT", tp::PngHeaders(4, 4, 2, {}, trns), false, 1, false},
      {"tRNS before IHDR", trns_first, true, 1, false},
      {"eXIf before IDAT", tp::PngHeaders(4, 4, 2, exif), false, 8, true},
      {"eXIf after IDAT", tp::PngHeaders(4, 4, 2, {}, exif), false, 1, false},
      {"eXIf of 7 bytes", tp::PngHeaders(4, 4, 2, tiny_exif + exif), false, 8, true},
      {"chunk over 64 MiB", huge_chunk, true, 1, false},
      {"signature only", tp::PngSignature(), false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(c.file);
    const PngInfo info = ReadPngChunks(reader);
    EXPECT_EQ(info.has_alpha, c.alpha);
    EXPECT_EQ(info.orientation, c.orientation);
    EXPECT_EQ(info.has_gps, c.gps);
  }
}

TEST(ImageMetadataTest, HeadersGiveFormatAndStoredSize) {
  struct Case {
    const char* name;
    Bytes file;
    std::string format;  // empty: an error
    int64_t width = 0;
    int64_t height = 0;
  };
  Bytes jpeg = {0xff, 0xd8};
  Append(jpeg, tp::Segment(0xe0, ToBytes("JFIF\0\1\1\0\0\1\0\1\0\0"sv)));
  Append(jpeg, tp::Segment(0xc4, Bytes(20, 0)));  // a Huffman table shares the SOF range
  Append(jpeg, tp::FrameSegment(4000, 3000));
  Bytes progressive = {0xff, 0xd8};
  Bytes frame2 = tp::FrameSegment(640, 480);
  // Byte 1 is the marker code; C2 is a progressive frame, with the size laid out as in the
  // baseline one.
  frame2[1] = 0xc2;
  Append(progressive, frame2);
  // The scan starts before any frame header has given a size, which is an error.
  Bytes no_frame = {0xff, 0xd8};
  Append(no_frame, tp::Segment(0xda, Bytes{1, 1, 0, 0, 63, 0}));
  Bytes gif = ToBytes("GIF87a");
  tp::Put16(gif, 320, true);
  tp::Put16(gif, 200, true);
  // A correct signature selects the PNG reader, which then refuses a first chunk other than IHDR.
  Bytes not_ihdr = tp::PngSignature();
  Append(not_ihdr, tp::PngChunk("tEXt", ToBytes("x")));
  // The short GIF has one of its four size bytes; the single FF fails on the first two-byte read.
  const Case cases[] = {
      {"jpeg", jpeg, "jpeg", 4000, 3000},
      {"progressive jpeg", progressive, "jpeg", 640, 480},
      {"png", tp::PngHeaders(8000, 5000, 6), "png", 8000, 5000},
      {"gif", gif, "gif", 320, 200},
      {"jpeg without a frame", no_frame, ""},
      {"png without IHDR first", not_ihdr, ""},
      {"gif cut short", ToBytes("GIF89a\x01"), ""},
      {"text", ToBytes("hello, world\n"), ""},
      {"one byte", Bytes{0xff}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(c.file);
    auto header = ReadImageHeader(reader);
    if (c.format.empty()) {
      EXPECT_FALSE(header.has_value());
      continue;
    }
    ASSERT_TRUE(header.has_value()) << header.error().Text();
    EXPECT_EQ(header->format, c.format);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
  }
}

}  // namespace
}  // namespace norvalet::session
