// The update panel's background picture: a 500 x 200 colour JPEG compiled into the program.
#pragma once

extern const unsigned char backgroundJpeg[];
extern const int backgroundJpegSize;
