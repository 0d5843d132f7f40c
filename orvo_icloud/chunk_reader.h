// Reads a file handle chunk by chunk for a consumer (the digest), reading the next chunk
// on a thread of its own while the consumer works on the one before, so reading and
// hashing overlap instead of taking turns. A file that ends within its first chunk is
// read without a thread. Memory: two chunks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace orvo {

class ChunkReader {
 public:
  ChunkReader(platform::FileHandle& handle, std::size_t chunkSize);
  // Stops and joins the reading thread: nothing reads the handle once this returns.
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next chunk, empty at the end of the file, or nothing with `error` set as the
  // handle's Read set it. The chunk stays valid until the next call.
  std::optional<std::span<const std::uint8_t>> Next(platform::ErrorPtr& error);

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> count;
    platform::ErrorPtr error;
    bool ready = false;  // filled by the reader, not yet handed out
    bool free = true;    // neither being filled nor in the consumer's hands
  };
  void ReadOn(int slot);
  std::optional<std::span<const std::uint8_t>> Take(int slot, platform::ErrorPtr& error);

  platform::FileHandle& handle_;
  const std::size_t chunkSize_;
  Slot slots_[2];
  int current_ = -1;  // the slot in the consumer's hands
  bool threaded_ = false;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread reader_;
};

}  // namespace orvo
