/*
 * Tunes the allocator first, then runs the program through process_main.
 */
#include "app/startup.hpp"
#include "platform/runtime/allocator_tuning.hpp"

int main(int argc, char** argv) {
  quorvane::http::tune_allocator();
  return quorvane::process_main(argc, argv);
}
