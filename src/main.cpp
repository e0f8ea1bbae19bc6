#include "vxl_command.hpp"

int main(int argc, char** argv) { return vexlorin::vxl_command::run(argc, argv); }
