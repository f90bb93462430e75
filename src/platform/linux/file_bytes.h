// Reading a whole small file, such as a file of settings.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FileBytesResult { Read, Unreadable, TooLarge, NotRegular };

// Reads the regular file at `path` into `bytes`. TooLarge when it holds more than `capacity`
// bytes; Unreadable (with errno in `error`) when it cannot be opened or read; NotRegular
// (with its st_mode's S_IFMT bits in `error`) for a FIFO, a device or a folder, which a
// reader would wait on or read without end.
FileBytesResult ReadFileBytes(const char* path, std::uint8_t* bytes, std::size_t capacity,
                              std::size_t& size, int& error);

// What a file of that kind is, for "not a regular file but ...": "a folder", "a FIFO", ...
const char* FileKindText(int formatBits);
