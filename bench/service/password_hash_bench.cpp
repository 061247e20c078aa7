// The peer of the sign-in benchmark: the time of one password verification
// at the cost the service hashes with, median of a few runs, in milliseconds.
//   bench_password_hash [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "service/credentials.h"

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (!nivo::service::init_credentials()) return 1;
  auto hash = nivo::service::hash_password("Benchpass1");
  if (!hash) return 1;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    bool good = nivo::service::verify_password(hash.value(), "Benchpass1");
    auto stop = std::chrono::steady_clock::now();
    if (!good) return 1;
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2]);
  return 0;
}
