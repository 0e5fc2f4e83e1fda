#include "launcher/launcher.hpp"

int main() { return tavrin::launcher::main_sequence(); }
