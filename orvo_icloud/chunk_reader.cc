#include "chunk_reader.h"

#include <system_error>

namespace orvo {

ChunkReader::ChunkReader(platform::FileHandle& handle, std::size_t chunkSize)
    : handle_(handle), chunkSize_(chunkSize) {
  slots_[0].bytes.resize(chunkSize);
}

ChunkReader::~ChunkReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

std::optional<std::span<const std::uint8_t>> ChunkReader::Take(int slot, platform::ErrorPtr& error) {
  Slot& s = slots_[slot];
  error = s.error;
  if (!s.count) return std::nullopt;
  return std::span<const std::uint8_t>(s.bytes.data(), *s.count);
}

std::optional<std::span<const std::uint8_t>> ChunkReader::Next(platform::ErrorPtr& error) {
  if (!threaded_) {
    // Until a chunk comes back full, the file may be about to end: read here.
    Slot& s = slots_[0];
    s.count = handle_.Read(s.bytes, s.error);
    if (s.count && *s.count == chunkSize_) {
      slots_[1].bytes.resize(chunkSize_);
      try {
        current_ = 0;
        s.free = false;
        reader_ = std::thread([this] { ReadOn(1); });
        threaded_ = true;
      } catch (const std::system_error&) {
        s.free = true;  // no thread to be had: go on reading here
      }
    }
    return Take(0, error);
  }
  std::unique_lock lock(mutex_);
  slots_[current_].free = true;  // the consumer is done with it
  changed_.notify_all();
  const int next = 1 - current_;
  changed_.wait(lock, [&] { return slots_[next].ready; });
  slots_[next].ready = false;
  current_ = next;
  return Take(next, error);
}

void ChunkReader::ReadOn(int slot) {
  for (;;) {
    Slot& s = slots_[slot];
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || s.free; });
      if (stop_) return;
      s.free = false;
    }
    platform::ErrorPtr error;
    std::optional<std::size_t> count = handle_.Read(s.bytes, error);
    {
      std::lock_guard lock(mutex_);
      s.count = count;
      s.error = std::move(error);
      s.ready = true;
    }
    changed_.notify_all();
    if (!count || *count == 0) return;  // a failure or the end: nothing more to read
    slot = 1 - slot;
  }
}

}  // namespace orvo
