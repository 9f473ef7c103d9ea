// SPDX-License-Identifier: MIT
// Pictures made from a cartridge's bytes: the photos of a camera's save and
// the boot logo, written as PNG files, which every viewer opens.
//
// Errors: the pure functions cannot fail; png_encode returns -1 with a
// reason for a picture it cannot write (no pixels, a size PNG cannot hold,
// a pixel outside its palette) or when zlib fails. Nothing prints.
#ifndef TOLLENBRIX_PICTURE_H
#define TOLLENBRIX_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A picture: one byte a pixel, row after row from the top left. With a
// palette, each byte indexes it; without one, it is a grey level from 0
// (black) to 255 (white).
struct picture {
  int width, height;
  std::vector<unsigned char> pixels; // width * height of them
  std::vector<uint32_t> palette;     // 0xRRGGBB each, at most 256; empty: greys
};

// Returns a picture of width x height pixels, all of value fill.
picture picture_blank(int width, int height, unsigned char fill);

// Returns the picture with each pixel made a square of scale x scale.
picture picture_scaled(const picture &in, int scale);

// Copies from into to with its top left at (x, y), cutting what falls
// outside to.
void picture_paste(picture &to, const picture &from, int x, int y);

// Writes the picture as a PNG file's bytes into out: grey levels as an
// 8-bit greyscale image, a palette as an indexed one of the fewest bits a
// pixel that holds it. Returns 0, or -1 with why in *why.
int png_encode(const picture &in, std::vector<unsigned char> *out, std::string *why);

// The boot logo's picture: 48 x 8 pixels, index 1 dark where a bit is set,
// index 0 light, drawn from the 48 bytes at logo as the console draws them.
picture logo_picture(const unsigned char *logo);

#endif
