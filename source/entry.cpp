// The process entry point. Arguments are not read.
#include "errors.hpp"
#include "main.hpp"

int main() { return runTopLevel(runProgram); }
