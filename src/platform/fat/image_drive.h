// Drives that are FAT12, FAT16 or FAT32 volumes inside image files.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/drive.h"

namespace veldo::platform {

// Opens the image file at host path file: a raw floppy or volume image, an
// HDI, FDI, NHD, D88, NFD r0 or DIM file, a fixed VHD, or a hard-disk image
// with a PC/AT or a PC-98 partition table.
// partition 0 takes the first FAT partition, N > 0 partition N (on a PC/AT
// disk numbered as Linux does: 1-4 the primaries, 5 on the logical ones). On failure
// returns nullptr and sets error to a message that names the file and the
// reason.
std::unique_ptr<Drive> open_image_drive(const std::string& file, int partition, std::string& error);

// Makes a blank formatted floppy image (blank_image.cpp). argument is
// FILE[:KIND], KIND one of 2HD (1.25 MB, the default), 1.44M, 720K, 640K;
// the file's extension chooses the container (.fdi FDI, .hdi HDI, .d88
// D88, else raw). Never replaces an existing file. False with a message
// naming the file and the reason.
bool make_blank_image(const std::string& argument, std::string& error);

}  // namespace veldo::platform
