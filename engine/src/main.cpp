#include "cli/command.hpp"

int main(int argc, char** argv) { quavora::engine::engine_main(argc, argv); }
