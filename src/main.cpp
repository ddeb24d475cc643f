#include "app/startup.hpp"

int main(int argc, char** argv) { return quorvane::process_main(argc, argv); }
