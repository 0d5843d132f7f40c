// Compares, in one run, (1) the replace path's pure computation on a 1 MiB value
// with the obvious way of doing it, and (2) the time from spawning the helper for
// `trust-status` to its exit with that of a trivial program. Prints ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "range_replacement.h"
#include "text.h"

namespace {

using Clock = std::chrono::steady_clock;
using selection_helper::canonicallyEqual;
using selection_helper::replaceRangeInValue;

// 1 MiB of UTF-16: words, emoji (pairs, ZWJ sequences, flags, modifiers) and
// decomposed letters with combining marks.
std::u16string makeValue() {
  const std::u16string pieces[] = {
      u"quick ",
      u"brown ",
      u"cafe\u0301 ",
      u"\U0001F600 ",
      u"n\u0303o\u0308 ",
      u"\U0001F468\u200D\U0001F469\u200D\U0001F467 ",
      u"\U0001F1EB\U0001F1F7 ",
      u"\U0001F44D\U0001F3FD ",
      u"line\r\n",
      u"\u1E0D\u0307 ",
      u"plain text here. ",
  };
  constexpr std::size_t kUnits = (1u << 20) / sizeof(char16_t);
  std::u16string value;
  for (std::size_t i = 0; value.size() < kUnits; ++i) value += pieces[(i * 7) % std::size(pieces)];
  value.resize(kUnits);
  // Do not end inside a cluster.
  while (!selection_helper::onGraphemeBoundaries(value, 0, value.size())) value.pop_back();
  return value;
}

// The obvious way: copy into an ICU string, walk every boundary from the start,
// normalize both texts fully.
std::optional<std::u16string> naiveReplace(const std::u16string& value, std::int64_t location,
                                           std::int64_t length, const std::u16string& replacement) {
  const icu::UnicodeString text(value.data(), static_cast<int32_t>(value.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  it->setText(text);
  bool startOk = false, endOk = false;
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE && b <= location + length;
       b = it->next()) {
    startOk = startOk || b == location;
    endOk = endOk || b == location + length;
  }
  if (!startOk || !endOk) return std::nullopt;
  icu::UnicodeString updated = text;
  updated.replace(static_cast<int32_t>(location), static_cast<int32_t>(length),
                  icu::UnicodeString(replacement.data(), static_cast<int32_t>(replacement.size())));
  return std::u16string(updated.getBuffer(), updated.getBuffer() + updated.length());
}

bool naiveEqual(const std::u16string& a, const std::u16string& b) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString left =
      nfd->normalize(icu::UnicodeString(a.data(), static_cast<int32_t>(a.size())), status);
  const icu::UnicodeString right =
      nfd->normalize(icu::UnicodeString(b.data(), static_cast<int32_t>(b.size())), status);
  return left == right;
}

// Median time per call of `work`, in microseconds.
double medianMicros(int rounds, const std::function<void()>& work) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void row(const char* name, double ours, double naive) {
  std::printf("  %-44s %10.1f us %10.1f us   naive/ours %7.1fx\n", name, ours, naive, naive / ours);
}

int benchComputation() {
  const std::u16string value = makeValue();
  // A selection in the middle: find a cluster-aligned word there.
  std::int64_t location = static_cast<std::int64_t>(value.size() / 2);
  while (!selection_helper::onGraphemeBoundaries(value, location, location)) ++location;
  std::int64_t length = 6;
  while (!selection_helper::onGraphemeBoundaries(value, location + length, location + length)) {
    ++length;
  }
  const std::u16string replacement = u"r\u00E9sum\u00E9 \U0001F642";
  std::optional<std::u16string> ours = replaceRangeInValue(value, location, length, replacement);
  if (!ours) {
    std::printf("range did not map\n");
    return 1;
  }
  const std::optional<std::u16string> naive = naiveReplace(value, location, length, replacement);
  if (!naive || *naive != *ours) {
    std::printf("naive and optimized results differ\n");
    return 1;
  }
  const std::u16string& updated = *ours;
  const std::u16string readBack = updated;  // what a confirming read returns

  std::printf("replace path on a %zu-unit (1 MiB UTF-16) value, median of 30 rounds:\n",
              value.size());
  std::printf("  %-44s %13s %13s\n", "", "ours", "naive");
  volatile bool sink = false;
  const double mapOurs = medianMicros(
      30, [&] { sink = replaceRangeInValue(value, location, length, replacement).has_value(); });
  const double mapNaive = medianMicros(
      30, [&] { sink = naiveReplace(value, location, length, replacement).has_value(); });
  row("range mapping + updated value", mapOurs, mapNaive);
  const double sameOurs = medianMicros(30, [&] { sink = canonicallyEqual(readBack, updated); });
  const double sameNaive = medianMicros(30, [&] { sink = naiveEqual(readBack, updated); });
  row("canonical comparison, value confirmed", sameOurs, sameNaive);
  const double diffOurs = medianMicros(30, [&] { sink = canonicallyEqual(value, updated); });
  const double diffNaive = medianMicros(30, [&] { sink = naiveEqual(value, updated); });
  row("canonical comparison, value unchanged", diffOurs, diffNaive);
  // One run's worth: map once, compare the read-back value with the updated value
  // and with the original (reflection check and classification).
  const double totalOurs = mapOurs + sameOurs + diffOurs;
  const double totalNaive = mapNaive + sameNaive + diffNaive;
  row("total", totalOurs, totalNaive);
  (void)sink;
  return 0;
}

// Wall time from posix_spawn to waitpid, output to /dev/null; negative when the
// program could not be started.
double spawnMicros(const char* path, const char* argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
  char* environment[] = {nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, environment);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

int benchSpawn() {
  constexpr int kRounds = 200;
  std::vector<double> helper, trivial;
  for (int i = 0; i < kRounds; ++i) {  // interleaved, so both see the same machine state
    helper.push_back(spawnMicros(SELECTION_HELPER_PATH, "trust-status"));
    trivial.push_back(spawnMicros("/bin/true", "trust-status"));
    if (helper.back() < 0 || trivial.back() < 0) {
      std::printf("could not start %s or /bin/true\n", SELECTION_HELPER_PATH);
      return 1;
    }
  }
  std::sort(helper.begin(), helper.end());
  std::sort(trivial.begin(), trivial.end());
  const double helperMedian = helper[kRounds / 2], trivialMedian = trivial[kRounds / 2];
  std::printf("\nspawn to exit, median of %d interleaved runs:\n", kRounds);
  std::printf("  selection-helper trust-status %10.1f us\n", helperMedian);
  std::printf("  /bin/true                     %10.1f us\n", trivialMedian);
  std::printf("  helper/true                   %10.2fx\n", helperMedian / trivialMedian);
  return 0;
}

}  // namespace

int main() {
  if (benchComputation() != 0) return 1;
  return benchSpawn();
}
