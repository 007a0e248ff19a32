// Drives that are FAT12/FAT16 volumes inside image files.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/drive.h"

namespace veldo::platform {

// Opens the image file at host path file: a raw floppy or volume image, an
// HDI, FDI or NHD file, or a PC-98 hard-disk image with a partition table.
// partition 0 takes the first FAT partition, N > 0 partition N. On failure
// returns nullptr and sets error to a message that names the file and the
// reason.
std::unique_ptr<Drive> open_image_drive(const std::string& file, int partition, std::string& error);

}  // namespace veldo::platform
