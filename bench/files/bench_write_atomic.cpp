// The price of a durable replace: write_atomic as shipped (the temporary file flushed before the
// rename, the folder after it) against the same calls with both flushes left out, for vault-sized
// and small files. Writes into the folder given as the first argument (default: a scratch folder
// beside the binary), which should be on the disk the data folder lives on: a RAM-backed /tmp
// makes every flush free.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/write_atomic.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms;
  double mean_ms;
};

Figures figures(std::vector<double> ms) {
  double sum = 0;
  for (double m : ms) sum += m;
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], sum / static_cast<double>(ms.size())};
}

double time_write(const std::string& target, const std::vector<std::uint8_t>& data,
                  const tolva::files::DurableOps& ops) {
  const auto start = Clock::now();
  auto done = tolva::files::write_atomic(target, data.data(), data.size(), ops);
  const auto end = Clock::now();
  if (!done) {
    std::fprintf(stderr, "write failed: %s\n", done.error().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : fs::absolute(argv[0]).parent_path() / "scratch";
  const int count = std::getenv("WRITES") ? std::atoi(std::getenv("WRITES")) : 300;
  fs::create_directories(folder);
  const auto& durable = tolva::files::system_durable_ops();
  tolva::files::DurableOps unflushed = durable;
  unflushed.sync = [](int) { return 0; };

  std::printf("folder: %s, %d writes each\n", folder.c_str(), count);
  std::printf("%-9s %-10s %12s %12s\n", "size", "flushes", "median ms", "mean ms");
  for (std::size_t size : {std::size_t{4} << 10, std::size_t{512} << 10}) {
    const std::string target = (folder / "vault.json").string();
    const std::vector<std::uint8_t> data(size, 0x5a);
    std::vector<double> with, without;
    // Write by write in turn, so that a change of disk load hits both alike.
    for (int i = 0; i < count; ++i) {
      without.push_back(time_write(target, data, unflushed));
      with.push_back(time_write(target, data, durable));
    }
    const char* label = size == 4096 ? "4 KiB" : "512 KiB";
    for (const auto& [name, ms] : {std::pair{"without", without}, std::pair{"with", with}}) {
      const auto f = figures(ms);
      std::printf("%-9s %-10s %12.3f %12.3f\n", label, name, f.median_ms, f.mean_ms);
    }
  }
  fs::remove_all(folder);
  return 0;
}
