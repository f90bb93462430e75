// The fuzzer's input read front to back; an exhausted stream yields zeros, so every input
// decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteStream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t used;
};

inline ByteStream OpenByteStream(const std::uint8_t* data, std::size_t size) {
  return ByteStream{data, size, 0};
}

inline std::uint8_t TakeByte(ByteStream& stream) {
  return stream.used < stream.size ? stream.data[stream.used++] : 0;
}

// Copies the next `count` bytes into `out`; what the stream lacks is filled with zeros.
inline void TakeBytes(ByteStream& stream, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = TakeByte(stream);
}

inline bool StreamExhausted(const ByteStream& stream) {
  return stream.used >= stream.size;
}
