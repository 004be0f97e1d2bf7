// vd-sleep SECONDS: a program that only waits, copied under the game client's
// name where a test needs the game to be running (on every system alike).
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  std::this_thread::sleep_for(std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 30));
  return 0;
}
