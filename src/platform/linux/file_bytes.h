// Reading a whole small file, such as a file of settings.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FileBytesResult { Read, Unreadable, TooLarge };

// Reads the regular file at `path` into `bytes`. TooLarge when it holds more than `capacity`
// bytes; Unreadable (with errno in `error`) when it cannot be opened or read, or is not a
// regular file (a FIFO would make the reader wait).
FileBytesResult ReadFileBytes(const char* path, std::uint8_t* bytes, std::size_t capacity,
                              std::size_t& size, int& error);
