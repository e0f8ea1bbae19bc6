#include "vxl_command.hpp"

// The shipped binary calls the modules built into it.
int main(int argc, char** argv) { return vexlorin::vxl_command::main(argc, argv, vexlorin::outside_calls::Calls{}); }
