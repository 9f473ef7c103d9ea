// SPDX-License-Identifier: MIT
// Pictures and their PNG form, over zlib's deflate and CRC32.
#include "picture.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace {

// The greatest side PNG allows (2^31 - 1), far above any picture here.
const long long PNG_SIDE_MAX = 0x7FFFFFFF;

void put32(std::vector<unsigned char> &out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// Appends a chunk of type with data, its length before and its CRC after.
void put_chunk(std::vector<unsigned char> &out, const char *type,
               const std::vector<unsigned char> &data) {
  put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<uint32_t>(crc));
}

// Returns the bits a pixel needs for a palette of n colours: 1, 2, 4 or 8.
int bits_for(size_t n) {
  if (n <= 2) return 1;
  if (n <= 4) return 2;
  if (n <= 16) return 4;
  return 8;
}

// Returns the image's rows as PNG filters them: each row a filter byte (0,
// none) and its pixels packed at bits a pixel, the leftmost in the high bits.
std::vector<unsigned char> raw_rows(const picture &in, int bits) {
  size_t row_bytes = (static_cast<size_t>(in.width) * static_cast<size_t>(bits) + 7) / 8;
  std::vector<unsigned char> raw;
  raw.reserve((row_bytes + 1) * static_cast<size_t>(in.height));
  for (int y = 0; y < in.height; ++y) {
    raw.push_back(0);
    size_t start = raw.size();
    raw.resize(start + row_bytes, 0);
    const unsigned char *row = in.pixels.data() + static_cast<size_t>(y) * in.width;
    for (int x = 0; x < in.width; ++x) {
      size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
      int shift = 8 - bits - static_cast<int>(bit % 8);
      raw[start + bit / 8] |= static_cast<unsigned char>(row[x] << shift);
    }
  }
  return raw;
}

// Compresses data with zlib into out. Returns 0, or -1.
int deflate_all(const std::vector<unsigned char> &data, std::vector<unsigned char> *out) {
  uLongf room = compressBound(static_cast<uLong>(data.size()));
  out->resize(room);
  if (compress2(out->data(), &room, data.data(), static_cast<uLong>(data.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return -1;
  out->resize(room);
  return 0;
}

} // namespace

picture picture_blank(int width, int height, unsigned char fill) {
  picture p = {width, height, {}, {}};
  p.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
  return p;
}

picture picture_scaled(const picture &in, int scale) {
  if (scale <= 1) return in;
  picture out = picture_blank(in.width * scale, in.height * scale, 0);
  out.palette = in.palette;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      out.pixels[static_cast<size_t>(y) * out.width + x] =
          in.pixels[static_cast<size_t>(y / scale) * in.width + x / scale];
    }
  }
  return out;
}

void picture_paste(picture &to, const picture &from, int x, int y) {
  for (int row = 0; row < from.height; ++row) {
    int ty = y + row;
    if (ty < 0 || ty >= to.height) continue;
    for (int col = 0; col < from.width; ++col) {
      int tx = x + col;
      if (tx < 0 || tx >= to.width) continue;
      to.pixels[static_cast<size_t>(ty) * to.width + tx] =
          from.pixels[static_cast<size_t>(row) * from.width + col];
    }
  }
}

int png_encode(const picture &in, std::vector<unsigned char> *out, std::string *why) {
  out->clear();
  if (in.width <= 0 || in.height <= 0 || in.width > PNG_SIDE_MAX || in.height > PNG_SIDE_MAX ||
      in.pixels.size() != static_cast<size_t>(in.width) * static_cast<size_t>(in.height)) {
    *why = "the picture has no pixels, or not as many as its size";
    return -1;
  }
  bool indexed = !in.palette.empty();
  if (in.palette.size() > 256) {
    *why = "the palette has more than 256 colours";
    return -1;
  }
  if (indexed) {
    for (unsigned char p : in.pixels) {
      if (p >= in.palette.size()) {
        *why = "a pixel is outside the palette";
        return -1;
      }
    }
  }
  int bits = indexed ? bits_for(in.palette.size()) : 8;
  std::vector<unsigned char> header;
  put32(header, static_cast<uint32_t>(in.width));
  put32(header, static_cast<uint32_t>(in.height));
  header.push_back(static_cast<unsigned char>(bits));
  header.push_back(indexed ? 3 : 0); // colour type: indexed, or grey
  header.push_back(0);               // deflate
  header.push_back(0);               // adaptive filters, each row's byte saying which
  header.push_back(0);               // not interlaced
  std::vector<unsigned char> data;
  if (deflate_all(raw_rows(in, bits), &data) != 0) {
    *why = "the compression failed";
    return -1;
  }
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out->assign(signature, signature + sizeof signature);
  put_chunk(*out, "IHDR", header);
  if (indexed) {
    std::vector<unsigned char> colours;
    for (uint32_t c : in.palette) {
      colours.push_back(static_cast<unsigned char>(c >> 16));
      colours.push_back(static_cast<unsigned char>(c >> 8));
      colours.push_back(static_cast<unsigned char>(c));
    }
    put_chunk(*out, "PLTE", colours);
  }
  put_chunk(*out, "IDAT", data);
  put_chunk(*out, "IEND", {});
  return 0;
}

picture logo_picture(const unsigned char *logo) {
  picture p = picture_blank(48, 8, 0);
  p.palette = {0xF0F0E8, 0x202020};
  // Two halves of 24 bytes, rows 0 to 3 and 4 to 7; a pair of bytes is a
  // column 4 pixels wide, the first byte its upper two rows, the second its
  // lower two; in a byte the high nibble is the upper row.
  for (int i = 0; i < 48; ++i) {
    int half = i / 24;
    int pair = (i % 24) / 2;
    int second = i % 2;
    for (int nibble = 0; nibble < 2; ++nibble) {
      int y = half * 4 + second * 2 + nibble;
      int bits = (logo[i] >> (nibble == 0 ? 4 : 0)) & 0x0F;
      for (int b = 0; b < 4; ++b) {
        if (bits & (0x8 >> b)) p.pixels[static_cast<size_t>(y) * 48 + pair * 4 + b] = 1;
      }
    }
  }
  return p;
}
